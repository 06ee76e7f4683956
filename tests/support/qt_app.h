#pragma once
// One QApplication per test program, made on first use and kept until the process
// ends: widgets need it, and Qt allows only one. Every GUI test calls this first.
#include <QApplication>

inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "vistrana-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance()
                                   ? static_cast<QApplication*>(QApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}
