#include "engine/records/FileInfoClass.h"

#include <QFile>

namespace {

constexpr qsizetype kMaxPathBytes = 2048;

UTCDateTime TimeOf(const UTCDateTime* time) {
    return time ? *time : UTCDateTime();
}

UTCDateTime TimeOf(const DateRecord* date) {
    UTCDateTime time;
    if (date && !DateRecordToUTCDateTime(time, *date)) time = UTCDateTime();
    return time;
}

} // namespace

FileInfoClass::FileInfoClass() : iName(""), iUser(" "), iGroup(" "), iPermissions("") {}

void FileInfoClass::SetTexts(const char* name, const char* user, const char* group, const char* permissions) {
    iName = XString(name ? name : "");
    iUser = XString(user ? user : " ");
    iGroup = XString(group ? group : " ");
    iPermissions = XString(permissions ? permissions : "");
}

void FileInfoClass::InitWithFields(const char* name, uint64_t size, uint32_t attributes,
                                   const UTCDateTime* time, const char* user, const char* group,
                                   const char* permissions) {
    *this = FileInfoClass();
    SetTexts(name, user, group, permissions);
    iDisplayName.AssignText(iName.CStr());
    iSize = size;
    iAttributes = attributes;
    iTime = TimeOf(time);
}

void FileInfoClass::InitWithPathAndID(const char* path, const char* name, uint64_t size, uint32_t attributes,
                                      const UTCDateTime* time, const char* permissions, uint64_t itemID) {
    InitWithFields(name, size, attributes, time, nullptr, nullptr, permissions);
    SetPath(path);
    iItemID = itemID;
}

void FileInfoClass::InitWithDateRecord(const char* name, uint64_t size, uint32_t attributes,
                                       const DateRecord* date, const char* user, const char* group,
                                       const char* permissions) {
    InitWithFields(name, size, attributes, nullptr, user, group, permissions);
    iTime = TimeOf(date);
}

void FileInfoClass::InitWithDisplayName(const char* name, uint64_t size, uint32_t attributes,
                                        const QString& displayName, const DateRecord* date, const char* user,
                                        const char* group) {
    InitWithFields(name, size, attributes, nullptr, user, group, nullptr);
    iDisplayName.AssignCFString(displayName);
    iTime = TimeOf(date);
}

void FileInfoClass::InitWithDisplayNameAndTime(const char* name, uint64_t size, uint32_t attributes,
                                               const QString& displayName, const UTCDateTime* time,
                                               const char* user, const char* group) {
    InitWithFields(name, size, attributes, time, user, group, nullptr);
    iDisplayName.AssignCFString(displayName);
}

void FileInfoClass::SetPath(const char* path) {
    if (!path || !*path)
        iPath.SetNull();
    else
        iPath = XString(path);
}

void FileInfoClass::SetPathCFString(const QString& path) {
    iPath.SetNull();
    if (path.isEmpty() || path.contains(QChar(0))) return;
    const QByteArray form = QFile::encodeName(path);
    if (form.isEmpty() || form.size() >= kMaxPathBytes) return;
    iPath = XString::FromBytes(form.constData(), static_cast<size_t>(form.size()));
}
