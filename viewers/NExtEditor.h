// The external-editing manager. Editing sessions come with the viewers' work; the application
// delegate makes it at start with the action it calls when an edited copy was saved.
#pragma once

#include <QObject>
#include <functional>

class NExtEditor : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(QObject* item)>;

    // InitWithTarget:action:
    explicit NExtEditor(Callback callback, QObject* parent = nullptr);
    ~NExtEditor() override;

    // Releases the sessions opened with an application that has quit; there are none yet.
    void ApplicationHasFinished(const QString&) {}

private:
    Callback iCallback;
};
