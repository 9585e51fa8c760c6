#include "app/program.h"
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qz::Program program(qz::Program::Options{});
    return app.exec();
}
