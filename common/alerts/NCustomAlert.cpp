/*
 * Collects texts, icon, style and buttons, and turns them into placed widgets in an NSheetDialog
 * just before it is shown, either in a modal loop by runModal or as a sheet by
 * beginSheetModalForWindow. A click, or Escape when there are two buttons, ends in buttonPressed,
 * which makes the answer from the button's place in iButtons and then ends the loop or calls the
 * handler. iEnded holds each showing to one answer, whether it comes from a button or from the
 * panel being destroyed.
 */
#include "common/alerts/NCustomAlert.h"

#include "common/alerts/NSheetDialog.h"
#include "common/util/NAppHelpUi.h"
#include "platform/Localization.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace {

QLabel* StyledField(QWidget* parent, const QString& text, int pixelSize, bool bold) {
    auto* field = new QLabel(parent);
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    field->setFont(font);
    field->setWordWrap(true);
    field->setText(text);
    field->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    field->setTextInteractionFlags(Qt::NoTextInteraction);
    return field;
}

} // namespace

NCustomAlert::NCustomAlert() : iPanel(new NSheetDialog) {
    iPanel->setWindowTitle(QStringLiteral("Morlu FTP"));
    iPanel->setObjectName(QStringLiteral("NCustomAlert"));
    iPanel->resize(100, 100);
    iPanel->onEscape = [this] {
        // The second button answers Escape; with one button Escape does nothing.
        if (iButtons.size() >= 2) buttonPressed(iButtons[1]);
    };
}

NCustomAlert::~NCustomAlert() {
    if (iPanel) {
        // Deleting the panel emits destroyed, to which beginSheetModalForWindow has tied the
        // handler. Cutting the connection first keeps the handler from running while the alert is
        // being torn down.
        iPanel->disconnect(this);
        delete iPanel.data();
    }
}

QWidget* NCustomAlert::window() const {
    return iPanel;
}

QCheckBox* NCustomAlert::suppressionButton() {
    if (!iSuppression) {
        iSuppression = new QCheckBox(Localization::Text(QStringLiteral(MLOC("dontShowAgain"))), iPanel);
        QFont font = QApplication::font();
        font.setPixelSize(12);
        iSuppression->setFont(font);
        iSuppression->setGeometry(0, 0, 18, 18);
        iSuppression->hide();
    }
    return iSuppression;
}

QImage NCustomAlert::icon() const {
    return iIcon.isNull() ? alertIconFromImage(QImage()) : iIcon;
}

void NCustomAlert::setIcon(const QImage& image) {
    // A null image stays null, so the default icon is composed again. Others are forced to a
    // square: 128 × 64 is squeezed to 64 × 64.
    iIcon = image.isNull() ? image : resizeImage(image, QSize(64, 64));
}

void NCustomAlert::setAccessoryView(QWidget*) {
    qWarning("Not implemented");
}

QPushButton* NCustomAlert::addButtonWithTitle(const QString& title) {
    auto* button = new QPushButton(title, iPanel);
    QFont font = QApplication::font();
    font.setPixelSize(13);
    button->setFont(font);
    button->setAutoDefault(false);
    const QSize fitted = button->sizeHint();
    // layout() takes this size as it is. A hint of 50 gives a width of 75, one of 90 gives 110.
    button->resize(std::max(75, fitted.width() + 20), fitted.height());
    connect(button, &QPushButton::clicked, this, [this, button] { buttonPressed(button); });
    iButtons.append(button);
    return button;
}

QImage NCustomAlert::resizeImage(const QImage& image, const QSize& size) {
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage NCustomAlert::alertIconFromImage(const QImage& source) const {
    QImage out(64, 64, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QImage image = source;
    if (image.isNull()) {
        const QIcon app =
            QApplication::windowIcon().isNull() ? NAppHelpUi::AlertIcon(1) : QApplication::windowIcon();
        image = app.pixmap(64, 64).toImage();
    }
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A style outside the three known values draws nothing, and the picture stays transparent.
    switch (iStyle) {
    case kCritical:
        p.drawImage(QRect(0, 0, 64, 64), NAppHelpUi::AlertIcon(2).pixmap(64, 64).toImage());
        p.drawImage(QRect(32, 32, 32, 32), image);
        break;
    case kInformational:
    case kWarning:
        p.drawImage(QRect(0, 0, 64, 64), image);
        break;
    default:
        break;
    }
    return out;
}

void NCustomAlert::layout() {
    // The alert needs a button to be answered, and iButtons.first() below needs a list that is not
    // empty.
    if (iButtons.isEmpty()) addButtonWithTitle(QStringLiteral("OK"));
    int H = 0, W = 0;
    for (QPushButton* b : iButtons) {
        H = std::max(H, b->height());
        W += b->width();
    }
    // Buttons wider than the text column widen it: 110 + 90 + 200 = 400 beats 345, and the panel
    // becomes 520 wide.
    const int T = int(std::max(iDefaultTextWidth, double(W)));

    // layout() may run again, so the labels of the last run go first. Only the informative one is
    // set to null, since it is not made again when its text is empty.
    delete iMessageField;
    delete iInfoField;
    delete iImageView;
    iInfoField = nullptr;
    iMessageField = StyledField(iPanel, iMessageText, 14, true);
    const int M = iMessageField->heightForWidth(T);
    int I = 0, S = 0;
    if (!iInformativeText.isEmpty()) {
        iInfoField = StyledField(iPanel, iInformativeText, 12, false);
        I = iInfoField->heightForWidth(T);
    }
    if (iShowsSuppression) {
        suppressionButton()->adjustSize();
        S = iSuppression->height();
    }

    const int width = T + 120;
    // With H = 32, M = 20 and neither informative text nor check box the height is 92. The message
    // then sits 57 from the bottom, which leaves 92 - 57 - 20 = 15 above it.
    int height = M + 30 + 10 + H;
    if (iInfoField) height += I + 10;
    if (iShowsSuppression) height += S + 10;
    iPanel->setFixedSize(width, height);

    // Our coordinates run downward: a distance from the bottom becomes height - y - h.
    auto place = [&](QWidget* w, int x, int yFromBottom, int wWidth, int wHeight) {
        w->setGeometry(x, height - yFromBottom - wHeight, wWidth, wHeight);
        w->show();
    };
    int edge = width - 20;
    for (qsizetype i = 0; i < iButtons.size(); ++i) {
        QPushButton* b = iButtons[i];
        // Only with exactly three buttons does the third go to the column's left; with four, all
        // run leftward from the right edge.
        if (iButtons.size() == 3 && i == 2) {
            place(b, 100, 15, b->width(), b->height());
            continue;
        }
        const int x = edge - b->width();
        place(b, x, 15, b->width(), b->height());
        edge = x;
    }
    int y = H + 15 + 10;
    if (iShowsSuppression) {
        place(iSuppression, 100, y, iSuppression->width(), S);
        y += S + 10;
    } else if (iSuppression) {
        iSuppression->hide();
    }
    if (iInfoField) {
        place(iInfoField, 100, y, T, I);
        y += I + 10;
    }
    place(iMessageField, 100, y, T, M);

    const QImage image = alertIconFromImage(iIcon);
    iImageView = new QLabel(iPanel);
    iImageView->setPixmap(QPixmap::fromImage(image));
    iImageView->setGeometry(20, 19, image.width(), image.height());
    iImageView->show();

    for (QPushButton* b : iButtons)
        b->setDefault(false);
    iButtons.first()->setDefault(true);
}

int NCustomAlert::runModal() {
    layout();
    // Without a window and a handler buttonPressed leaves through done(), which ends exec() below.
    iDocWindow = nullptr;
    iEnded = false;
    iPanel->setWindowModality(Qt::ApplicationModal);
    iPanel->exec();
    return iCode;
}

void NCustomAlert::beginSheetModalForWindow(QWidget* window, std::function<void(int)> handler) {
    layout();
    iDocWindow = window;
    iHandler = std::move(handler);
    iEnded = false;
    // setParent without flags would clear the window flags and embed the panel in the window as a
    // plain child.
    if (window) iPanel->setParent(window->window(), iPanel->windowFlags() | Qt::Dialog);
    // The alert lives while it is shown; a window that goes away takes it along unanswered.
    connect(iPanel, &QObject::destroyed, this, [this] {
        // After a button's answer iEnded is already true, so the handler is not called a second
        // time. Otherwise it gets 0, which no button has.
        if (!iEnded) {
            iEnded = true;
            if (iHandler) iHandler(0);
            deleteLater();
        }
    });
    iPanel->setWindowModality(Qt::WindowModal);
    iPanel->open();
}

void NCustomAlert::buttonPressed(QPushButton* button) {
    if (iEnded) return;
    // Set before the handler runs, so that a further click or Escape during it is ignored.
    iEnded = true;
    const qsizetype index = iButtons.indexOf(button);
    iCode = index < 0 ? 0 : kFirstButton + int(index);
    if (!iDocWindow && !iHandler) {
        iPanel->done(iCode);
        return;
    }
    iPanel->hide();
    if (iHandler) iHandler(iCode);
    // Deletion waits for the event loop, because this runs inside the click of a button that the
    // destructor deletes.
    QTimer::singleShot(0, this, &QObject::deleteLater);
}
