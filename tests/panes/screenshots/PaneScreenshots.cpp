#include <QDir>
#include <QString>
namespace testutil {
QString ScratchDir() { return QDir::tempPath(); }
}
int main() { return 0; }
