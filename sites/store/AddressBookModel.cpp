/*
 * Builds the schema of the site stores once and hands out the same read-only model from then on.
 * Each entity gets a list of attributes, two shared ones plus its own, and a factory for the node
 * class whose accessors read those attributes by name. The names here therefore have to match the
 * strings used in NGroupNode, NPathNode, NServerNode and NServerFields.
 */
#include "sites/store/AddressBookModel.h"

#include "engine/records/CServerInfo.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NPathNode.h"
#include "sites/store/NServerNode.h"

std::shared_ptr<const ObjectModel> AddressBookModel::Model() {
    // The lambda runs on the first call only, and C++ runs it once even when several threads
    // arrive together; later calls just return the finished pointer.
    static const std::shared_ptr<const ObjectModel> model = [] {
        using T = ObjectModel::Type;
        auto m = std::make_shared<ObjectModel>(QStringLiteral("AddressBook"), kVersion);
        // Each entity starts with these two. An empty {} is an invalid QVariant, so the attribute
        // has no start value, and toString() or toBool() reads it as empty or false.
        const QList<ObjectModel::Attribute> node = {{QStringLiteral("name"), T::String, {}},
                                                    {QStringLiteral("date"), T::Date, {}}};
        m->AddEntity(QStringLiteral("Group"),
                     node + QList<ObjectModel::Attribute>{{QStringLiteral("isExpanded"), T::Boolean, {}},
                                                          {QStringLiteral("isSpecialGroup"), T::Boolean, {}},
                                                          {QStringLiteral("isEditable"), T::Boolean, true},
                                                          {QStringLiteral("sortIndex"), T::Integer, {}}},
                     [] { return new NGroupNode; });
        // The accessors of NServerFields read these start values back: 0755 is octal, so chmodVal
        // starts as 493, and encoding goes in as qlonglong because encoding() reads it with
        // toLongLong() before narrowing it to quint32.
        m->AddEntity(
            QStringLiteral("Server"),
            node +
                QList<ObjectModel::Attribute>{
                    {QStringLiteral("address"), T::String, {}},
                    {QStringLiteral("user"), T::String, {}},
                    {QStringLiteral("password"), T::Data, {}},
                    {QStringLiteral("rfolder"), T::String, {}},
                    {QStringLiteral("lfolder"), T::String, {}},
                    {QStringLiteral("protocol"), T::Integer, 0},
                    {QStringLiteral("passive"), T::Boolean, true},
                    {QStringLiteral("proxy"), T::Integer, 0},
                    {QStringLiteral("proxySet"), T::Boolean, {}},
                    {QStringLiteral("proxyVal"), T::Data, {}},
                    {QStringLiteral("protC"), T::Boolean, false},
                    {QStringLiteral("keepAlive"), T::Boolean, false},
                    {QStringLiteral("keepAliveVal"), T::Integer, 90},
                    {QStringLiteral("convertNN"), T::Boolean, false},
                    {QStringLiteral("chmod"), T::Boolean, {}},
                    {QStringLiteral("chmodVal"), T::Integer, 0755},
                    {QStringLiteral("osType"), T::Integer, 1},
                    {QStringLiteral("http"), T::String, {}},
                    {QStringLiteral("encoding"), T::Integer, qlonglong(CServerInfo::kDefaultEncoding)},
                    {QStringLiteral("getFilePath"), T::String, {}},
                    // Ours: the fingerprint of a server certificate the user trusts
                    // for the site, and for a recent entry the URI of its site.
                    {QStringLiteral("trustedCert"), T::String, {}},
                    {QStringLiteral("original"), T::String, {}}},
            [] { return new NServerNode; });
        m->AddEntity(
            QStringLiteral("Path"),
            node + QList<ObjectModel::Attribute>{{QStringLiteral("path"), T::String, QString()},
                                                 {QStringLiteral("type"), T::String, QStringLiteral("D")}},
            [] { return new NPathNode; });
        return m;
    }();
    return model;
}
