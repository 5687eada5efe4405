// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) with its
// menu as dbusmenu, registered with the panel's StatusNotifierWatcher.
//
// Qt's own QSystemTrayIcon chooses between D-Bus and XEmbed once, at the
// first icon, and its D-Bus item exports no menu and ignores Activate; so
// the item is ours, and QSystemTrayIcon serves only as the XEmbed icon while
// no StatusNotifier host shows ours. It is created only then, so Qt's one
// choice falls on XEmbed, and our object at /StatusNotifierItem keeps a
// D-Bus item of Qt's off the bus in any case.

#include "statusnotifier.h"

#include "dbusmenu.h"
#include "native.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>
#include <QtEndian>

#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcTray, "edgenote.tray", QtWarningMsg)

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

}  // namespace

namespace qtlayer {

struct SniImage {  // (iiay): ARGB32 in network byte order
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
struct SniToolTip {  // (sa(iiay)ss)
    QString iconName;
    QList<SniImage> images;
    QString title;
    QString description;
};

}  // namespace qtlayer

Q_DECLARE_METATYPE(qtlayer::SniImage)
Q_DECLARE_METATYPE(qtlayer::SniToolTip)

namespace qtlayer {

QDBusArgument& operator<<(QDBusArgument& arg, const SniImage& image) {
    arg.beginStructure();
    arg << image.width << image.height << image.pixels;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniImage& image) {
    arg.beginStructure();
    arg >> image.width >> image.height >> image.pixels;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.images << tip.title << tip.description;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.images >> tip.title >> tip.description;
    arg.endStructure();
    return arg;
}

}  // namespace qtlayer

namespace {

using namespace qtlayer;

void RegisterTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniImage>();
        qDBusRegisterMetaType<QList<SniImage>>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)done;
}

// A session bus is looked for only where one is announced: libdbus would
// otherwise try to launch one of its own for the display, which would
// outlive the note. The offscreen platform has no notification area.
bool SessionBusAnnounced() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The picture at its own size and at twice that, for panels with larger icons.
QList<SniImage> Pixmaps(const QIcon& icon) {
    QList<SniImage> list;
    if (icon.isNull()) return list;
    const QSize size = icon.availableSizes().value(0, QSize(16, 16));
    const QImage base = icon.pixmap(size, 1.0).toImage();
    for (int scale : {1, 2}) {
        const QImage image =
            base.scaled(base.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_ARGB32);
        SniImage out{image.width(), image.height(), QByteArray(image.width() * image.height() * 4, Qt::Uninitialized)};
        uchar* to = reinterpret_cast<uchar*>(out.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, to += 4) qToBigEndian<quint32>(line[x], to);
        }
        list.append(out);
    }
    return list;
}

// Hosts give the place in the display's pixels; the menu takes Qt's.
QPoint FromNative(int x, int y) {
    const QPoint p(x, y);
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        if (QRect(g.topLeft(), g.size() * ratio).contains(p)) return g.topLeft() + (p - g.topLeft()) / ratio;
    }
    return p;
}

}  // namespace

namespace qtlayer {

class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    StatusNotifierItem(NativeTray* tray, StatusNotifier::HostedFn hosted);
    ~StatusNotifierItem() override;
    void Show();
    void Hide();

    // What the item's interface reports and does.
    QList<SniImage> Icon() const { return pixmaps_; }
    QDBusObjectPath Menu() const {
        return QDBusObjectPath(menu_ && menu_->Exported() ? kMenuPath : QStringLiteral("/NO_DBUSMENU"));
    }
    void Activate(int x, int y);
    void ContextMenu(int x, int y);

private slots:
    void HostChanged() { Evaluate(); }

private:
    void Evaluate();
    void AskHost(quint64 generation);
    void SetHosted(bool hosted);

    NativeTray* tray_;
    StatusNotifier::HostedFn onHosted_;
    std::optional<QDBusConnection> bus_;
    std::unique_ptr<DBusMenu> menu_;
    QList<SniImage> pixmaps_;
    QString service_;
    QString registeredWith_;  // the watcher's unique name that took the item
    quint64 generation_ = 0;  // answers to an older evaluation are dropped
    bool exported_ = false;
    bool shown_ = false;
    bool decided_ = false;
    bool hosted_ = false;
};

}  // namespace qtlayer

namespace {

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ NoName)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QString IconName READ NoName)
    Q_PROPERTY(QList<qtlayer::SniImage> IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ NoName)
    Q_PROPERTY(QList<qtlayer::SniImage> OverlayIconPixmap READ NoPixmap)
    Q_PROPERTY(QString AttentionIconName READ NoName)
    Q_PROPERTY(QList<qtlayer::SniImage> AttentionIconPixmap READ NoPixmap)
    Q_PROPERTY(QString AttentionMovieName READ NoName)
    Q_PROPERTY(qtlayer::SniToolTip ToolTip READ ToolTip)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {}

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return QStringLiteral("edgenote"); }
    QString Title() const { return QStringLiteral("便條"); }
    QString Status() const { return QStringLiteral("Active"); }
    int WindowId() const { return 0; }
    QDBusObjectPath Menu() const { return item_->Menu(); }
    // A click activates, the right button asks for the menu.
    bool ItemIsMenu() const { return false; }
    QList<SniImage> IconPixmap() const { return item_->Icon(); }
    // The design gives the icon no hint: hosts show the title.
    SniToolTip ToolTip() const { return {}; }
    QString NoName() const { return {}; }
    QList<SniImage> NoPixmap() const { return {}; }

public slots:
    void Activate(int x, int y) { item_->Activate(x, y); }
    void ContextMenu(int x, int y) { item_->ContextMenu(x, y); }
    void SecondaryActivate(int /*x*/, int /*y*/) {}
    void Scroll(int /*delta*/, const QString& /*orientation*/) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

}  // namespace

namespace qtlayer {

StatusNotifierItem::StatusNotifierItem(NativeTray* tray, StatusNotifier::HostedFn hosted)
    : tray_(tray), onHosted_(std::move(hosted)) {
    if (!SessionBusAnnounced()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus_ = bus;
    RegisterTypes();
    pixmaps_ = Pixmaps(tray_->Picture());
    new StatusNotifierItemAdaptor(this);
    // One item a process: a second icon finds the path taken and uses XEmbed.
    exported_ = bus.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors);
    if (!exported_) return;
    menu_ = std::make_unique<DBusMenu>(bus, kMenuPath, [tray] { return tray->owner->PopupMenu; });
    // Qt's own D-Bus tray names its items -PID-1, -PID-2, ...
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-0").arg(QCoreApplication::applicationPid());
    auto* watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { Evaluate(); });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(kWatcher, kWatcherPath, kWatcher, QString::fromLatin1(signal), this, SLOT(HostChanged()));
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!exported_) return;
    if (shown_) bus_->unregisterService(service_);
    menu_.reset();
    bus_->unregisterObject(kItemPath);
}

void StatusNotifierItem::Show() {
    shown_ = true;
    if (!exported_ || !bus_->registerService(service_)) {
        SetHosted(false);
        return;
    }
    Evaluate();
}

void StatusNotifierItem::Hide() {
    if (shown_ && exported_) bus_->unregisterService(service_);  // the watcher drops the item
    shown_ = false;
    ++generation_;
    registeredWith_.clear();
    SetHosted(false);
}

void StatusNotifierItem::Evaluate() {
    const quint64 generation = ++generation_;
    if (!shown_ || !exported_) return;
    const QDBusReply<QString> owner = bus_->interface()->serviceOwner(kWatcher);
    if (!owner.isValid() || owner.value().isEmpty()) {
        registeredWith_.clear();
        SetHosted(false);
        return;
    }
    if (owner.value() == registeredWith_) {
        AskHost(generation);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    auto* pending = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation, who = owner.value()](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (generation != generation_) return;
        if (w->isError()) {
            qCDebug(lcTray) << "the StatusNotifierWatcher refused the item:" << w->error().message();
            SetHosted(false);
            return;
        }
        registeredWith_ = who;
        AskHost(generation);
    });
}

// A watcher with no host shows nothing; Qt asks the same before it would
// make a D-Bus icon of its own, so the XEmbed icon made then is XEmbed.
void StatusNotifierItem::AskHost(quint64 generation) {
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus_->asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (generation != generation_) return;
        const QDBusMessage reply = w->reply();
        const bool host = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                          reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        SetHosted(host);
    });
}

void StatusNotifierItem::SetHosted(bool hosted) {
    if (decided_ && hosted == hosted_) return;
    decided_ = true;
    hosted_ = hosted;
    qCDebug(lcTray) << (hosted ? "a StatusNotifier host shows the icon" : "no StatusNotifier host: the XEmbed icon stands in");
    if (onHosted_) onHosted_(hosted);
}

// Both come from the host inside a D-Bus call, which is answered first: the
// menu and a restore may take a while.
void StatusNotifierItem::Activate(int x, int y) {
    qCDebug(lcTray) << "Activate at" << x << y;
    QTimer::singleShot(0, this, [this] { tray_->DoubleClicked(); });
}

void StatusNotifierItem::ContextMenu(int x, int y) {
    const QPoint at = FromNative(x, y);
    qCDebug(lcTray) << "ContextMenu at" << x << y;
    QTimer::singleShot(0, this, [this, at] { tray_->Released(mbRight, at.x(), at.y()); });
}

StatusNotifier::StatusNotifier(NativeTray* tray, HostedFn hosted)
    : item_(std::make_unique<StatusNotifierItem>(tray, std::move(hosted))) {}

StatusNotifier::~StatusNotifier() = default;

void StatusNotifier::Show() { item_->Show(); }

void StatusNotifier::Hide() { item_->Hide(); }

}  // namespace qtlayer

#include "statusnotifier.moc"
