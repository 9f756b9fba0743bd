// An alert with a window of its own, laid out by our rules: the icon at the left, the bold
// message, the informative text and an optional check box in a column at least 345 wide, the
// buttons from the right edge leftward (a third one alone at the column's left). Answers are
// 1000 for the first button added, 1001 for the second, and so on.
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class NSheetDialog;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

class NCustomAlert : public QObject {
    Q_OBJECT
public:
    enum Style : unsigned { kWarning = 0, kInformational = 1, kCritical = 2 };
    static constexpr int kFirstButton = 1000;

    NCustomAlert();
    ~NCustomAlert() override;

    QString messageText() const { return iMessageText; }
    void setMessageText(const QString& text) { iMessageText = text; }
    QString informativeText() const { return iInformativeText; }
    void setInformativeText(const QString& text) { iInformativeText = text; }
    unsigned alertStyle() const { return iStyle; }
    void setAlertStyle(unsigned style) { iStyle = style; }
    double defaultTextWidth() const { return iDefaultTextWidth; }
    void setDefaultTextWidth(double width) { iDefaultTextWidth = width; }
    bool showsHelp() const { return iShowsHelp; }
    void setShowsHelp(bool on) { iShowsHelp = on; }
    bool showsSuppressionButton() const { return iShowsSuppression; }
    void setShowsSuppressionButton(bool on) { iShowsSuppression = on; }
    // Made on first use, titled "dontShowAgain".
    QCheckBox* suppressionButton();
    // Resized to 64 × 64; without one set, the composed default icon.
    QImage icon() const;
    void setIcon(const QImage& image);
    // Not supported: logged, nothing changes.
    void setAccessoryView(QWidget* view);

    QPushButton* addButtonWithTitle(const QString& title);
    const QList<QPushButton*>& buttons() const { return iButtons; }
    QWidget* window() const;

    // Application-modal; the pressed button's code. Main thread, never on a path that answers a worker.
    int runModal();
    // Window-modal on the window; the handler gets the code, then the alert deletes itself.
    void beginSheetModalForWindow(QWidget* window, std::function<void(int)> handler);

    // Lays the panel out (run by both forms).
    void layout();
    QLabel* messageField() const { return iMessageField; }
    QLabel* infoField() const { return iInfoField; }
    QLabel* imageView() const { return iImageView; }

    // 64 × 64: the image (the application's icon when null); a critical alert shows the caution
    // sign with the image small in its lower right quarter.
    QImage alertIconFromImage(const QImage& image) const;
    static QImage resizeImage(const QImage& image, const QSize& size);

private:
    void buttonPressed(QPushButton* button);

    QPointer<NSheetDialog> iPanel;
    QPointer<QWidget> iDocWindow;
    QString iMessageText, iInformativeText;
    unsigned iStyle = kWarning;
    double iDefaultTextWidth = 345;
    bool iShowsHelp = false;
    bool iShowsSuppression = false;
    QImage iIcon;
    QList<QPushButton*> iButtons;
    QCheckBox* iSuppression = nullptr;
    QLabel* iMessageField = nullptr;
    QLabel* iInfoField = nullptr;
    QLabel* iImageView = nullptr;
    std::function<void(int)> iHandler;
    int iCode = 0;
    bool iEnded = false;
};
