// A client with known properties for selftest.sh to measure the session's
// probes against: a frameless, always-on-top, translucent, rounded orange
// window at 300,200 (120x60) and a red tray icon. Qt, because Qt sets
// _NET_WM_PID and embeds tray icons the way the program does.
#include <QApplication>
#include <QMenu>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    QWidget w;
    w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w.setWindowTitle("standin");
    w.setAutoFillBackground(true);
    QPalette pal = w.palette();
    pal.setColor(QPalette::Window, QColor(255, 128, 0));
    w.setPalette(pal);
    w.setGeometry(300, 200, 120, 60);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 120, 60), 12, 12);
    w.setMask(QRegion(path.toFillPolygon().toPolygon()));
    w.setWindowOpacity(200 / 255.0);
    w.show();

    QPixmap pm(22, 22);
    pm.fill(Qt::red);
    QSystemTrayIcon tray{QIcon(pm)};
    QMenu menu;
    menu.addAction("Quit", &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();

    return app.exec();
}
