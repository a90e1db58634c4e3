// The reference of bench_startup: the simplest Qt Widgets program a user could start instead, a
// main window of the tool's size and nothing else. Links Qt Widgets alone.
#include <QApplication>
#include <QMainWindow>

#include <cstdlib>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(argc > 2 ? std::atoi(argv[1]) : 1039, argc > 2 ? std::atoi(argv[2]) : 764);
    window.show();
    return app.exec();
}
