// The popup menu over D-Bus (com.canonical.dbusmenu, version 3).

#include "dbusmenu.h"

#include "native.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QHash>
#include <QTimer>

namespace {

// Answers menu requests over D-Bus from the live item tree, which is looked up again on each call
// instead of being copied. DBusMenuAdaptor receives a call and hands it to DBusMenuObject, its
// parent, which finds items by id, builds properties and layouts, and queues clicks. The
// structures and their stream operators carry arguments and results to and from the wire format.
// DBusMenu ties these together: it registers the types first, then attaches the adaptor, then
// exports the object.
const QString kUnknownId = QStringLiteral("com.canonical.dbusmenu.Error.UnknownId");

}  // namespace

namespace qtlayer {

// The protocol's structures. Item 0 is the menu itself.
struct DBusMenuItem {  // (ia{sv})
    int id = 0;
    QVariantMap properties;
};
struct DBusMenuItemKeys {  // (ias)
    int id = 0;
    QStringList properties;
};
struct DBusMenuLayout {  // (ia{sv}av): an item and, as variants, its children
    int id = 0;
    QVariantMap properties;
    // Owned by value, so a layout holds its whole subtree. D-Bus signatures cannot be recursive,
    // which is why children travel as variants.
    QList<DBusMenuLayout> children;
};
struct DBusMenuEvent {  // (isvu)
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

}  // namespace qtlayer

Q_DECLARE_METATYPE(qtlayer::DBusMenuItem)
Q_DECLARE_METATYPE(qtlayer::DBusMenuItemKeys)
Q_DECLARE_METATYPE(qtlayer::DBusMenuLayout)
Q_DECLARE_METATYPE(qtlayer::DBusMenuEvent)

namespace qtlayer {

// The order of the fields here must match the signature noted at the structure, and the reading
// operator must follow the same order. Registration needs both directions, even for a type that is
// only sent.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys) {
    arg.beginStructure();
    arg << keys.id << keys.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys) {
    arg.beginStructure();
    arg >> keys.id >> keys.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayout& layout) {
    arg.beginStructure();
    arg << layout.id << layout.properties;
    // The element type is given up front, so a leaf still sends a correctly typed empty array.
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayout& child : layout.children) arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayout& layout) {
    arg.beginStructure();
    arg >> layout.id >> layout.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // A structure inside a variant arrives as a still unread QDBusArgument; the cast reads it
        // through this same operator, one level deeper. Children are appended, so the target
        // should start out empty.
        layout.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event) {
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

}  // namespace qtlayer

namespace {

using namespace qtlayer;

// The static initialiser runs once, however many menus are created. Lists that are arguments
// themselves need their own registration; a list of layouts does not, as children go out as single
// variants.
void RegisterTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<QList<DBusMenuItem>>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        return true;
    }();
    (void)done;
}

// A caption's "&" marks its access key, "&&" is a plain "&"; dbusmenu marks
// the key with "_" and writes a plain "_" twice.
QString Label(const String& caption) {
    const QString in = qtlayer::ToQ(caption);
    QString out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in.at(i);
        // The pair is tested before the single "&", otherwise "&&" would turn into two
        // underscores. "A && B_c &D" becomes "A & B__c _D", and "&&&X" becomes "&_X". A lone "&"
        // at the very end becomes "_".
        if (c == u'&' && i + 1 < in.size() && in.at(i + 1) == u'&') {
            out += u'&';
            ++i;
        } else if (c == u'&') {
            out += u'_';
        } else if (c == u'_') {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

namespace qtlayer {

class DBusMenuObject : public QObject, public QDBusContext {
    Q_OBJECT  // Qt finds the QDBusContext, for error replies, through the meta-object

public:
    explicit DBusMenuObject(std::function<TPopupMenu*()> menu) : menu_(std::move(menu)) {}

    TMenuItem* Root() const {
        TPopupMenu* menu = Menu();
        return menu ? menu->GetItems() : nullptr;
    }

    // An item's id is its command number, the menu's own for the run, so a
    // host's cached layout stays valid; the root is 0.
    int IdOf(const TMenuItem* item) const { return item == Root() ? 0 : item->GetCommand(); }

    // Gives null for an unknown id or when there is no menu. Callers must check, and should not
    // keep the pointer beyond the call.
    TMenuItem* Find(int id) const {
        if (id == 0) return Root();
        TPopupMenu* menu = Menu();
        return menu ? menu->FindItem(id) : nullptr;
    }

    QVariantMap Properties(TMenuItem* item, const QStringList& names) {
        QVariantMap all;
        if (item != Root()) all.insert(QStringLiteral("label"), Label(item->GetCaption()));
        if (item->GetCount() > 0) all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        // An empty list of names asks for everything. Otherwise names the item lacks are dropped
        // silently, so a caller that must report them has to check the result.
        if (names.isEmpty()) return all;
        QVariantMap some;
        for (const QString& name : names)
            if (all.contains(name)) some.insert(name, all.value(name));
        return some;
    }

    // A depth of 0 gives the item alone, 1 adds its direct children, and a negative depth stays at
    // -1 down to the leaves. Where the depth cuts a submenu off, its "children-display" still
    // tells the host that there is more to fetch.
    DBusMenuLayout Layout(TMenuItem* item, int depth, const QStringList& names) {
        DBusMenuLayout layout;
        layout.id = IdOf(item);
        layout.properties = Properties(item, names);
        if (depth != 0)
            for (int i = 0; i < item->GetCount(); ++i)
                layout.children.append(Layout(item->GetItem(i), depth < 0 ? -1 : depth - 1, names));
        return layout;
    }

    // An item's "clicked": its command, as a click in the note's menu runs
    // it, after the call is answered (the command may open a modal dialog).
    // Items that hold a submenu have no command.
    bool Clicked(int id) {
        // The result says whether the id is known, not whether a command will run: an item with a
        // submenu gives true and does nothing.
        TMenuItem* item = Find(id);
        if (!item) return false;
        if (item->GetCount() == 0)
            QTimer::singleShot(0, this, [this, id] {
                // Looked up again by id, because the item may have gone by the time the timer
                // fires. The timer is bound to this object and is dropped with it.
                TMenuItem* now = Find(id);
                if (now && now->GetCount() == 0) now->Click();
            });
        return true;
    }

    void UnknownId(int id) {
        // Once an error reply is sent, Qt discards the slot's return value, so callers may return
        // whatever they have.
        if (calledFromDBus()) sendErrorReply(kUnknownId, QStringLiteral("no menu item %1").arg(id));
    }

private:
    TPopupMenu* Menu() const { return menu_ ? menu_() : nullptr; }

    // Asked on every lookup, also several times within one call; it must give the same menu
    // throughout, or IdOf would not recognise the root.
    std::function<TPopupMenu*()> menu_;
};

// Slots become the D-Bus methods: the return value is the first output and non-const reference
// parameters follow, so GetLayout answers with revision, then layout. The parent object deletes
// the adaptor.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    explicit DBusMenuAdaptor(DBusMenuObject* object) : QDBusAbstractAdaptor(object), object_(object) {}

    uint Version() const { return 3; }
    QString TextDirection() const { return QStringLiteral("ltr"); }
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

public slots:
    // The menu is the design's and does not change while the program runs,
    // so the layout keeps its first revision.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, qtlayer::DBusMenuLayout& layout) {
        if (TMenuItem* parent = object_->Find(parentId))
            layout = object_->Layout(parent, recursionDepth, propertyNames);
        else
            object_->UnknownId(parentId);
        return 1;
    }

    QList<qtlayer::DBusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        QList<DBusMenuItem> found;
        // Unknown ids are left out of the answer without an error.
        for (int id : ids)
            if (TMenuItem* item = object_->Find(id)) found.append({id, object_->Properties(item, propertyNames)});
        return found;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        TMenuItem* item = object_->Find(id);
        if (!item) {
            object_->UnknownId(id);
            return QDBusVariant(QString());
        }
        const QVariantMap properties = object_->Properties(item, {name});
        // A known item can lack the property, as a leaf lacks "children-display" and the root
        // "label"; that gets a different error from an unknown id.
        if (!properties.contains(name)) {
            object_->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1").arg(name));
            return QDBusVariant(QString());
        }
        return QDBusVariant(properties.value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant& /*data*/, uint /*timestamp*/) {
        // Clicked both checks the id and queues the command; for other events only the id is
        // checked.
        if (eventId == QLatin1String("clicked") ? !object_->Clicked(id) : !object_->Find(id)) object_->UnknownId(id);
    }

    QList<int> EventGroup(const QList<qtlayer::DBusMenuEvent>& events) {
        QList<int> unknown;
        // One bad id does not stop the rest: known items are still clicked, and the unknown ids go
        // back in the normal reply.
        for (const DBusMenuEvent& e : events)
            if (e.eventId == QLatin1String("clicked") ? !object_->Clicked(e.id) : !object_->Find(e.id)) unknown.append(e.id);
        return unknown;
    }

    bool AboutToShow(int id) {
        if (!object_->Find(id)) object_->UnknownId(id);
        // False tells the host that the layout it holds needs no refresh before showing.
        return false;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (int id : ids)
            if (!object_->Find(id)) idErrors.append(id);
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const QList<qtlayer::DBusMenuItem>& updatedProps, const QList<qtlayer::DBusMenuItemKeys>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuObject* object_;
};

DBusMenu::DBusMenu(const QDBusConnection& bus, const QString& path, std::function<TPopupMenu*()> menu)
    : bus_(bus), path_(path), object_(std::make_unique<DBusMenuObject>(std::move(menu))) {
    RegisterTypes();
    new DBusMenuAdaptor(object_.get());
    // Only adaptors are exported, so the object's own methods cannot be called from the bus.
    // Registration fails if the path is already taken on this connection.
    exported_ = bus_.registerObject(path_, object_.get(), QDBusConnection::ExportAdaptors);
}

DBusMenu::~DBusMenu() {
    // Without the check, a menu that failed to register could remove another object at the same
    // path.
    if (exported_) bus_.unregisterObject(path_);
}

}  // namespace qtlayer

#include "dbusmenu.moc"
