/*
 * Stores the callback for saved copies and reports its creation to the service log.
 */
#include "viewers/NExtEditor.h"

#include "common/base/NServiceLog.h"

NExtEditor::NExtEditor(Callback callback, QObject* parent) : QObject(parent), iCallback(std::move(callback)) {
    NServiceLog::Created(QStringLiteral("NExtEditor"));
}

NExtEditor::~NExtEditor() = default;
