// A text field that shows the arrow, not the text cursor, over its text. Its cell decides where
// the text goes: all of the field (Plain), the room NTextCell leaves for in-field buttons (the
// field's "tag" property picks the layout), or that of NSecureTextCell, which also hides the
// characters. A read-only field draws its text grey.
#pragma once

#include <QLineEdit>

class NTextField : public QLineEdit {
    Q_OBJECT
public:
    enum class Cell { Plain, Text, Secure };

    explicit NTextField(QWidget* parent = nullptr, Cell cell = Cell::Plain);

    Cell iCell() const { return iCell_; }
    void SetCell(Cell cell);
    // The part of the field left for the text, in the field's coordinates.
    QRect TextRect() const;
    void setReadOnly(bool readOnly);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ApplyMargins();
    void ApplyTextColour();

    Cell iCell_ = Cell::Plain;
};
