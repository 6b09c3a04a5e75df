// A bare Qt window with one Chinese label, titled like Tessory's: what the start-up benchmark compares with.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tessory"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("用手机端扫一扫")));
    window.resize(420, 560);
    window.show();
    return app.exec();
}
