#include "platform/portal/global_shortcuts.h"

#include "platform/complain.h"
#include "platform/portal/portal_request.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QList>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <utility>

namespace {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

namespace quenlo::portal {
namespace {

const QString kService = QString::fromLatin1(PORTAL_SERVICE);
const QString kPath = QString::fromLatin1(PORTAL_PATH);
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// KDE answers BindShortcuts only once the user has closed its shortcut settings.
constexpr int kRequestTimeoutMs = -1;
// What a request that never reached the portal reports as its response.
constexpr std::uint32_t kNotSent = 3;

using quenlo::platform::complain;

PortalShortcuts shortcutsOf(const QVariant& value) {
    PortalShortcuts shortcuts;
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> shortcuts;
    }
    return shortcuts;
}

}  // namespace

std::string triggerFor(std::uint32_t modifiers, std::uint32_t key) {
    constexpr std::uint32_t kAlt = 0x1;
    constexpr std::uint32_t kControl = 0x2;
    constexpr std::uint32_t kShift = 0x4;
    constexpr std::uint32_t kWin = 0x8;
    if (key < 112 || key > 135 || (modifiers & ~(kAlt | kControl | kShift | kWin)) != 0) {
        return {};
    }
    // In the order and spelling of the XDG shortcuts format (shortcuts/keys).
    std::string trigger;
    if ((modifiers & kControl) != 0) {
        trigger += "CTRL+";
    }
    if ((modifiers & kAlt) != 0) {
        trigger += "ALT+";
    }
    if ((modifiers & kShift) != 0) {
        trigger += "SHIFT+";
    }
    if ((modifiers & kWin) != 0) {
        trigger += "LOGO+";
    }
    return trigger + "F" + std::to_string(key - 111);
}

GlobalShortcuts::GlobalShortcuts(QDBusConnection bus, QString appId, std::vector<Name> names,
                                 bool available, platform::HotkeyDelivery deliver,
                                 TokenDelivery tokens)
    : bus_(std::move(bus)),
      appId_(std::move(appId)),
      names_(std::move(names)),
      deliver_(std::move(deliver)),
      tokens_(std::move(tokens)),
      available_(available) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
}

GlobalShortcuts::~GlobalShortcuts() { closeSession(bus_, session_); }

void GlobalShortcuts::probe(const QDBusConnection& bus, QObject* owner,
                            std::function<void(bool)> done) {
    readPortalProperty(bus, kInterface, QStringLiteral("version"), owner,
                       [done = std::move(done)](const QVariant& version, const QString& /*error*/) {
                           done(version.isValid());
                       });
}

bool GlobalShortcuts::usable() {
    if (usable_ >= 0) {
        return usable_ == 1;
    }
    usable_ = 0;
    if (!available_) {
        complain(QStringLiteral("this desktop has no global shortcuts portal, so the global "
                                "hotkeys are off; a key binding of the desktop can run "
                                "'gapplication action %1 start' (or stop, pause) instead")
                     .arg(appId_));
        return false;
    }
    // A second instance would take the keys over from the first (KDE moves them to the
    // newest session): it goes without, as it does on X11, where the first holds the grabs.
    QDBusConnectionInterface* names = bus_.interface();
    if (!appId_.isEmpty() && names != nullptr) {
        const QString owner = names->serviceOwner(appId_).value();
        if (!owner.isEmpty() && owner != bus_.baseService()) {
            complain(
                QStringLiteral("another instance holds the global hotkeys; they are off here"));
            return false;
        }
    }
    usable_ = 1;
    return true;
}

std::int32_t GlobalShortcuts::registerKey(std::uint64_t /*window*/, std::uint64_t label,
                                          std::uint32_t modifiers, std::uint32_t key) {
    const std::string trigger = triggerFor(modifiers, key);
    if (trigger.empty()) {
        complain(
            QStringLiteral("key code %1 with modifiers %2 cannot be a global shortcut; it is off")
                .arg(key)
                .arg(modifiers));
        return 0;
    }
    if (!usable()) {
        return 0;
    }
    Registration r;
    r.id = nextId_++;
    r.label = label;
    r.trigger = QString::fromStdString(trigger);
    r.shortcutId = r.trigger;
    r.description = r.trigger;
    for (const Name& name : names_) {
        if (name.key == key) {
            r.shortcutId = QString::fromStdString(name.id);
            r.description = QString::fromStdString(name.description);
        }
    }
    for (const Registration& other : registrations_) {
        if (other.shortcutId == r.shortcutId) {
            complain(
                r.trigger +
                QStringLiteral(" is already a shortcut of this program; the second one is off"));
            return 0;
        }
    }
    registrations_.push_back(r);
    if (!bindQueued_) {
        bindQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { bindAll(); }, Qt::QueuedConnection);
    }
    return r.id;
}

QVariant GlobalShortcuts::shortcutList() const {
    PortalShortcuts list;
    for (const Registration& r : registrations_) {
        list.push_back({r.shortcutId,
                        {{QStringLiteral("description"), r.description},
                         {QStringLiteral("preferred_trigger"), r.trigger}}});
    }
    return QVariant::fromValue(list);
}

void GlobalShortcuts::bindAll() {
    bindQueued_ = false;
    if (session_.isEmpty()) {
        createSession();
    } else {
        listShortcuts(true);
    }
}

void GlobalShortcuts::request(const QString& method, QVariantList arguments, QVariantMap options,
                              std::function<void(std::uint32_t, const QVariantMap&)> done) {
    PortalRequest::send(
        bus_, kInterface, method, std::move(arguments), std::move(options), kRequestTimeoutMs, this,
        [method, done = std::move(done)](const PortalResponse& r) {
            if (!r.sent) {
                complain(QStringLiteral("global shortcuts: %1 failed: %2").arg(method, r.error));
                done(kNotSent, {});
                return;
            }
            done(r.code, r.results);
        });
}

QString GlobalShortcuts::sessionToken() const {
    // KDE names the shortcuts' entry in its settings after the session token (a program
    // outside a sandbox has no app id there): the same token every run keeps the user's own
    // keys and adds no new entry. Without the app id's bus name another instance may hold
    // that token: take one of our own.
    QDBusConnectionInterface* names = bus_.interface();
    if (!appId_.isEmpty() && names != nullptr &&
        names->serviceOwner(appId_).value() == bus_.baseService()) {
        QString token = appId_;
        token.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
        return token;
    }
    return QStringLiteral("quenlo_%1").arg(QRandomGenerator::global()->generate());
}

void GlobalShortcuts::createSession() {
    // Watch before the session exists: an activation can follow its creation at once.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this,
                 SLOT(onDeactivated(QDBusMessage)));
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), sessionToken());
    // KDE binds only what comes with the session; what is left unbound is then asked for
    // with BindShortcuts (listShortcuts), as the portal documents it.
    options.insert(QStringLiteral("shortcuts"), shortcutList());
    request(QStringLiteral("CreateSession"), {}, options,
            [this](std::uint32_t response, const QVariantMap& results) {
                const QString handle = results.value(QStringLiteral("session_handle")).toString();
                if (response == kNotSent) {
                    return;  // said already
                }
                if (response != 0 || handle.isEmpty()) {
                    complain(QStringLiteral("the desktop refused a global shortcuts session "
                                            "(response %1); the global hotkeys are off")
                                 .arg(response));
                    return;
                }
                session_ = handle;
                listShortcuts(true);
            });
}

void GlobalShortcuts::bindShortcuts() {
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session_)), shortcutList(), QString()}, {},
            [this](std::uint32_t response, const QVariantMap& /*results*/) {
                // Not fatal: what came with the session may be bound already.
                if (response != 0 && response != kNotSent) {
                    complain(QStringLiteral("the desktop did not bind the global shortcuts "
                                            "(response %1); asking what it holds")
                                 .arg(response));
                }
                listShortcuts(false);
            });
}

void GlobalShortcuts::listShortcuts(bool thenBind) {
    request(
        QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session_))}, {},
        [this, thenBind](std::uint32_t response, const QVariantMap& results) {
            const PortalShortcuts bound =
                response == 0 ? shortcutsOf(results.value(QStringLiteral("shortcuts")))
                              : PortalShortcuts();
            QStringList said;
            bool all = true;
            for (const Registration& r : registrations_) {
                QString keys;
                for (const PortalShortcut& s : bound) {
                    if (s.id == r.shortcutId) {
                        keys = s.properties.value(QStringLiteral("trigger_description")).toString();
                    }
                }
                all = all && !keys.isEmpty();
                said << QStringLiteral("%1 = %2").arg(
                    r.shortcutId, keys.isEmpty() ? QStringLiteral("no key") : keys);
            }
            // Asked only for what the session left unbound: KDE answers BindShortcuts
            // by opening its shortcut settings, which should not pop up at every start.
            if (!all && thenBind) {
                bindShortcuts();
                return;
            }
            complain(QStringLiteral("global shortcuts bound by the desktop: ") +
                     said.join(QStringLiteral(", ")));
        });
}

GlobalShortcuts::Registration* GlobalShortcuts::registrationFor(const QDBusMessage& signal) {
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
    const QVariantList arguments = signal.arguments();
    if (arguments.size() < 2 || session_.isEmpty() ||
        arguments.at(0).value<QDBusObjectPath>().path() != session_) {
        return nullptr;
    }
    const QString shortcutId = arguments.at(1).toString();
    for (Registration& r : registrations_) {
        if (r.shortcutId == shortcutId) {
            return &r;
        }
    }
    return nullptr;
}

void GlobalShortcuts::onActivated(const QDBusMessage& signal) {
    Registration* r = registrationFor(signal);
    if (r == nullptr) {
        return;
    }
    // Repeats come at the keyboard's repeat rate. The time bound keeps a desktop that never
    // sends Deactivated from swallowing every later press.
    constexpr auto kRepeatGap = std::chrono::milliseconds(1000);
    const auto now = std::chrono::steady_clock::now();
    const bool repeat = r->down && now - r->lastActivated < kRepeatGap;
    r->down = true;
    r->lastActivated = now;
    if (!repeat) {
        // (o session_handle, s shortcut_id, t timestamp, a{sv} options): newer portals hand
        // over an activation token, with which the window may come forward.
        const QVariantList arguments = signal.arguments();
        const QString token = arguments.size() > 3 ? qdbus_cast<QVariantMap>(arguments.at(3))
                                                         .value(QStringLiteral("activation_token"))
                                                         .toString()
                                                   : QString();
        if (tokens_ && !token.isEmpty()) {
            tokens_(token);
        }
        deliver_(r->label, r->id);
        if (tokens_ && !token.isEmpty()) {
            tokens_(QString());  // good for this press alone
        }
    }
}

void GlobalShortcuts::onDeactivated(const QDBusMessage& signal) {
    if (Registration* r = registrationFor(signal)) {
        r->down = false;
    }
}

}  // namespace quenlo::portal
