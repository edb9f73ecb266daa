// A bare Qt Widgets tray program: an icon, a tooltip and a menu with "Show" and "Quit", nothing
// else. The footprint benchmark compares Velto against it.
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <iostream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // A plain square, so the tray host has a picture to show.
    QPixmap picture(64, 64);
    picture.fill(QColor("#5e5ce6"));
    const QIcon icon(picture);
    QApplication::setWindowIcon(icon);

    QMenu menu;
    menu.addAction("Show");
    menu.addSeparator();
    QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);

    QSystemTrayIcon tray(icon);
    tray.setToolTip("Floor");
    tray.setContextMenu(&menu);
    tray.show();

    std::cout << "Floor running" << std::endl;
    return app.exec();
}
