// The split view of a browser window's two sides. Its divider has a darker band at the top, where
// it meets the tab strips, and the window's colour at the bottom, where it meets the status strips.
#pragma once

#include <QSplitter>

class NMainSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit NMainSplitView(QWidget* parent = nullptr);

protected:
    QSplitterHandle* createHandle() override;
};
