// The application's one preview controller (Quick Look's place). Previews come with the pane and
// viewer work; start-up makes the controller.
#pragma once

#include <QObject>
#include <QStringList>

class NQLPreviewMRLU : public QObject {
    Q_OBJECT
public:
    NQLPreviewMRLU();
    ~NQLPreviewMRLU() override;

    void RemoveItems() { iItems.clear(); }
    void AddItem(const QString& path) { iItems << path; }

private:
    QStringList iItems;
};
