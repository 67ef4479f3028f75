// Media sessions over MPRIS: every `org.mpris.MediaPlayer2.*` name on the session bus is a
// session. A private connection with its own main-context thread watches PlaybackStatus changes
// to know which player changed its status last (the "current" session).

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "media/linux/media_linux.h"

namespace kuv::media {
namespace {

// Players' well-known names begin with this prefix, and app_id() is the rest of the name.
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

struct ObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using Connection = std::shared_ptr<GDBusConnection>;

std::string trim_trailing(std::string text) {
  while (!text.empty() &&
         std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  return text;
}

// Takes ownership of `err` and frees it, so callers read anything else from it first. A timeout
// names the peer and the wait it was given. Any other error loses its remote D-Bus name prefix,
// leaving only the message.
std::string error_text(GError* err, std::string_view peer, std::chrono::milliseconds timeout) {
  std::string text;
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    text = std::string(peer) + " did not answer within " + std::to_string(timeout.count()) + " ms";
  } else {
    if (g_dbus_error_is_remote_error(err)) g_dbus_error_strip_remote_error(err);
    text = trim_trailing(err->message);
  }
  g_error_free(err);
  return text;
}

// The remote error's D-Bus name, or empty.
std::string remote_error_name(const GError* err) {
  if (!g_dbus_error_is_remote_error(err)) return {};
  std::unique_ptr<char, decltype(&g_free)> name(g_dbus_error_get_remote_error(err), &g_free);
  return name ? std::string(name.get()) : std::string();
}

using Clock = std::chrono::steady_clock;

// One read: every call waits at most `timeout`, and all of them end by `deadline`.
struct CallContext {
  // Shared by the manager and every session it creates, so all their calls go over one connection.
  Connection connection;
  std::chrono::milliseconds timeout;
  Clock::time_point deadline = Clock::time_point::max();
  std::chrono::milliseconds read_timeout{0};
};

// How a failed call failed, for callers that tell the cases apart.
struct CallFailure {
  std::string remote_name;  // the remote error's D-Bus name, or empty
  bool timed_out = false;   // no answer in time: the peer hangs
};

// The wait a call may take now, or nothing once the read's time is up.
std::optional<std::chrono::milliseconds> wait_left(const CallContext& ctx) {
  // A deadline of max means the context has no read budget. ceil turns a remaining 0.4 ms into 1
  // ms instead of 0. With a 2000 ms timeout and 1500 ms left, the call may wait 1500 ms.
  if (ctx.deadline == Clock::time_point::max()) return ctx.timeout;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(ctx.deadline - Clock::now());
  if (left.count() <= 0) return std::nullopt;
  return std::min(ctx.timeout, left);
}

std::string read_over_text(const CallContext& ctx) {
  return "the media players did not answer within " + std::to_string(ctx.read_timeout.count()) +
         " ms";
}

// Returns the reply, already checked by GDBus against `reply_type`. If the read's time is up, no
// call is made and `failure` is marked as timed out.
Result<VariantPtr> call(const CallContext& ctx, const char* destination, const char* interface,
                        const char* method, GVariant* params, const char* reply_type,
                        CallFailure* failure = nullptr, const char* path = kObjectPath) {
  const auto wait = wait_left(ctx);
  if (!wait) {
    // `params` is a floating reference that the sync call would consume. When no call is made it
    // is sunk and dropped here so it does not leak.
    if (params) g_variant_unref(g_variant_ref_sink(params));
    if (failure) failure->timed_out = true;
    return Error{read_over_text(ctx)};
  }
  GError* err = nullptr;
  // NO_AUTO_START stops the bus from starting a player that is not running just to answer this
  // call.
  GVariant* reply = g_dbus_connection_call_sync(ctx.connection.get(), destination, path, interface,
                                                method, params, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<int>(wait->count()), nullptr, &err);
  if (!reply) {
    if (failure) {
      // Read here because error_text, on the return line, frees `err`.
      failure->remote_name = remote_error_name(err);
      failure->timed_out = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    }
    return Error{error_text(err, destination, *wait)};
  }
  return VariantPtr(reply);
}

Result<VariantPtr> get_property(const CallContext& ctx, const std::string& bus_name,
                                const char* property, CallFailure* failure = nullptr) {
  auto reply = call(ctx, bus_name.c_str(), kPropertiesInterface, "Get",
                    g_variant_new("(ss)", kPlayerInterface, property), "(v)", failure);
  if (!reply) return reply;
  GVariant* inner = nullptr;
  // The "v" format hands back a new reference, which the returned pointer then owns; the outer
  // reply is freed on return.
  g_variant_get(reply->get(), "(v)", &inner);
  return VariantPtr(inner);
}

// Null or non-string values give empty text, so a missing metadata field reads as "".
std::string string_of(GVariant* v) {
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return g_variant_get_string(v, nullptr);
  return {};
}

// Integers of any D-Bus width (and doubles, which some players send) as signed 64 bit.
std::optional<std::int64_t> integer_of(GVariant* v) {
  if (!v) return std::nullopt;
  // Kept below the int64 maximum so that the cast after clamping is defined; larger doubles
  // saturate at about 9.2e18.
  constexpr double kMax = 9.2e18;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) {
    const guint64 u = g_variant_get_uint64(v);
    // Values above the int64 maximum saturate instead of wrapping.
    return u > static_cast<guint64>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) {
    const double d = g_variant_get_double(v);
    // NaN is the only value that is not equal to itself; it gives nothing.
    if (!(d == d)) return std::nullopt;
    return static_cast<std::int64_t>(std::clamp(d, -kMax, kMax));
  }
  return std::nullopt;
}

// Microseconds to 100-ns ticks, saturating.
std::int64_t micros_to_ticks(std::int64_t us) {
  // kLimit is max/10 so the multiplication cannot overflow; 3,000,000 µs (3 s) gives 30,000,000
  // ticks.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 10;
  return std::clamp(us, -kLimit, kLimit) * 10;
}

std::int64_t now_ticks() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Nanoseconds since the Unix epoch become 100-ns ticks, shifted by a fixed offset, in the same
  // unit as micros_to_ticks.
  return ns / 100 + 116'444'736'000'000'000;
}

VariantPtr lookup(GVariant* dict, const char* key) {
  // A null or non-vardict value gives null; any value type is accepted for the key.
  if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return nullptr;
  return VariantPtr(g_variant_lookup_value(dict, key, nullptr));
}

class MprisSession final : public MediaSession {
 public:
  // The session keeps the read's CallContext, so its own calls share the manager's deadline.
  MprisSession(CallContext ctx, std::string bus_name, LinuxMediaOptions options)
      : ctx_(std::move(ctx)), bus_name_(std::move(bus_name)), options_(options) {}

  const std::string& bus_name() const { return bus_name_; }

  Result<std::string> app_id() override { return bus_name_.substr(kPrefix.size()); }

  // The first call fills status_, unless playback_statuses has already filled it; later calls in
  // this read reuse it without asking the player.
  Result<PlaybackStatus> playback_status() override {
    if (!status_) {
      CallFailure failure;
      auto v = property("PlaybackStatus", &failure);
      status_ = v ? status_of(v->get()) : Result<PlaybackStatus>(Error{v.error()});
    }
    return *status_;
  }

  // The answer to the manager's question to every player at once, which this read keeps.
  void answered_status(GVariant* value) { status_ = status_of(value); }
  // A timed-out player is marked silent, so none of its later reads in this session ask it again.
  void status_failed(std::string text, bool timed_out) {
    if (timed_out) silent_ = text;
    status_ = Result<PlaybackStatus>(Error{std::move(text)});
  }

  Result<MediaProperties> media_properties() override {
    auto md = metadata();
    if (!md) return Error{md.error()};
    MediaProperties props;
    props.title = string_of(lookup(*md, "xesam:title").get());
    props.album = string_of(lookup(*md, "xesam:album").get());
    VariantPtr artist = lookup(*md, "xesam:artist");
    // An artist array is joined with ", ", so ["A","B"] gives "A, B". g_variant_get_strv lends the
    // strings, so only the array itself is freed.
    if (artist && g_variant_is_of_type(artist.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
      gsize n = 0;
      const gchar** names = g_variant_get_strv(artist.get(), &n);
      for (gsize i = 0; i < n; ++i) {
        if (i > 0) props.artist += ", ";
        props.artist += names[i];
      }
      g_free(names);
    } else {
      props.artist = string_of(artist.get());
    }
    return props;
  }

  Result<Timeline> timeline() override {
    auto md = metadata();
    if (!md) return Error{md.error()};
    Timeline t;
    // mpris:length is in microseconds; when it is missing, end is 0.
    t.end = micros_to_ticks(integer_of(lookup(*md, "mpris:length").get()).value_or(0));
    CallFailure failure;
    auto position = property("Position", &failure);
    const std::string& remote = failure.remote_name;
    // last_updated is stamped with the moment of the read, so a consumer can extrapolate the
    // position from it.
    if (position) {
      t.position = micros_to_ticks(integer_of(position->get()).value_or(0));
      t.last_updated = now_ticks();
    } else if (remote != "org.freedesktop.DBus.Error.NotSupported" &&
               remote != "org.freedesktop.DBus.Error.UnknownProperty" &&
               remote != "org.freedesktop.DBus.Error.InvalidArgs" &&
               remote != "org.freedesktop.DBus.Error.UnknownMethod" &&
               remote != "org.freedesktop.DBus.Error.UnknownInterface") {
      return Error{position.error()};
    }
    // A player that keeps no position reports none: position 0, nothing to extrapolate from.
    return t;
  }

  // Reads Metadata again through property() instead of the cached metadata_, though a silent
  // player still fails at once.
  Result<std::optional<Bytes>> thumbnail() override {
    // Fresh metadata: the art is a read of its own.
    auto md = property("Metadata");
    if (!md) return Error{md.error()};
    const std::string url = string_of(lookup(md->get(), "mpris:artUrl").get());
    if (url.empty()) return std::optional<Bytes>{};
    return read_art_url(url, options_);
  }

 private:
  static Result<PlaybackStatus> status_of(GVariant* v) {
    const std::string s = string_of(v);
    if (s == "Playing") return PlaybackStatus::playing;
    if (s == "Paused") return PlaybackStatus::paused;
    if (s == "Stopped") return PlaybackStatus::stopped;
    // Anything else a player might send is not playing.
    return PlaybackStatus::closed;
  }

  // A player that let one call of this read run out is not asked again in it: a hung player
  // costs one wait per read, not one per call.
  Result<VariantPtr> property(const char* name, CallFailure* failure = nullptr) {
    if (silent_) {
      if (failure) failure->timed_out = true;
      return Error{*silent_};
    }
    CallFailure own;
    CallFailure* f = failure ? failure : &own;
    auto r = get_property(ctx_, bus_name_, name, f);
    // A timeout here silences the player for every later read of this session.
    if (!r && f->timed_out) silent_ = r.error();
    return r;
  }

  // Returns a pointer owned by metadata_, valid only as long as the session lives.
  Result<GVariant*> metadata() {
    if (!metadata_) {
      auto md = property("Metadata");
      if (!md) return Error{md.error()};
      metadata_ = std::move(*md);
    }
    return metadata_.get();
  }

  CallContext ctx_;
  std::string bus_name_;
  LinuxMediaOptions options_;
  VariantPtr metadata_;  // read once per session and call, shared by the record's reads
  std::optional<Result<PlaybackStatus>> status_;  // likewise
  std::optional<std::string> silent_;             // why this player is not asked again
};

// Unique names are ":<a>.<b>" with increasing serials: ordering by them is the order in which
// the players joined the bus.
std::tuple<unsigned long, unsigned long> owner_order(const std::string& owner) {
  // An owner not of the form ":<a>.<b>" sorts after every unique name. ":1.42" gives (1,42), which
  // sorts ahead of ":1.107" (1,107): the order is numeric, not textual.
  unsigned long a = std::numeric_limits<unsigned long>::max();
  unsigned long b = a;
  const auto dot = owner.find('.');
  if (owner.size() > 1 && owner[0] == ':' && dot != std::string::npos) {
    a = std::strtoul(owner.c_str() + 1, nullptr, 10);
    b = std::strtoul(owner.c_str() + dot + 1, nullptr, 10);
  }
  return {a, b};
}

class MprisPlatform;

class MprisManager final : public SessionManager {
 public:
  // last_status_owner is a snapshot taken when the manager was made; later status changes do not
  // move this manager's current session.
  MprisManager(CallContext ctx, LinuxMediaOptions options, std::string last_status_owner)
      : ctx_(std::move(ctx)), options_(options), last_status_owner_(std::move(last_status_owner)) {}

  Result<std::vector<SessionPtr>> sessions() override {
    if (auto listed = list(); !listed) return Error{listed.error()};
    std::vector<SessionPtr> out;
    for (const auto& entry : entries_) out.push_back(entry.session);
    return out;
  }

  std::vector<Result<PlaybackStatus>> playback_statuses(
      const std::vector<SessionPtr>& sessions) override {
    // Each question goes out at once; their answers come back on a context of this thread's
    // own, which is run until the last one is in (GDBus ends each one by its timeout).
    struct Ask {
      MprisSession* session = nullptr;
      std::chrono::milliseconds wait{0};
      int* left = nullptr;
    };
    // Sized once and never resized, so &asks[i], handed to the callbacks, stays valid. Slots that
    // were skipped keep their defaults and are never read.
    std::vector<Ask> asks(sessions.size());
    int left = 0;
    GMainContext* context = g_main_context_new();
    // As the thread default, this context receives the async call results; only its iterations
    // below run them.
    g_main_context_push_thread_default(context);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      auto* session = dynamic_cast<MprisSession*>(sessions[i].get());
      // Taken per player, so later questions get whatever remains of the read's time.
      const auto wait = wait_left(ctx_);
      if (!session) continue;
      if (!wait) {
        // The read's time is already up: the player is marked failed and timed out, so it is not
        // asked again in this read.
        session->status_failed(read_over_text(ctx_), true);
        continue;
      }
      asks[i] = {session, *wait, &left};
      ++left;
      g_dbus_connection_call(
          ctx_.connection.get(), session->bus_name().c_str(), kObjectPath, kPropertiesInterface,
          "Get", g_variant_new("(ss)", kPlayerInterface, "PlaybackStatus"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(wait->count()), nullptr,
          [](GObject* source, GAsyncResult* res, gpointer user) {
            auto* ask = static_cast<Ask*>(user);
            GError* err = nullptr;
            VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err));
            if (reply) {
              GVariant* inner = nullptr;
              g_variant_get(reply.get(), "(v)", &inner);
              VariantPtr value(inner);
              ask->session->answered_status(value.get());
            } else {
              const bool timed_out = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
              ask->session->status_failed(error_text(err, ask->session->bus_name(), ask->wait),
                                          timed_out);
            }
            // Counted down only after the answer is stored, so the loop cannot end before every
            // session is filled in.
            --*ask->left;
          },
          &asks[i]);
    }
    while (left > 0) g_main_context_iteration(context, TRUE);
    // Reached once every call has finished, each by its timeout at the latest; popping and
    // unreferencing the context before then would leave callbacks undelivered.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    std::vector<Result<PlaybackStatus>> out;
    out.reserve(sessions.size());
    // Each status was set by an answer or a failure above, so these calls normally ask nothing.
    for (const SessionPtr& session : sessions) out.push_back(session->playback_status());
    return out;
  }

  // The current session is the player whose owner last sent a PlaybackStatus change; otherwise it
  // is the first entry, the earliest on the bus.
  Result<SessionPtr> current_session() override {
    if (auto listed = list(); !listed) return Error{listed.error()};
    if (entries_.empty()) return Error{"no media session is current"};
    for (const auto& entry : entries_) {
      if (!last_status_owner_.empty() && entry.owner == last_status_owner_)
        return SessionPtr(entry.session);
    }
    return SessionPtr(entries_.front().session);
  }

 private:
  struct Entry {
    std::string owner;
    std::shared_ptr<MprisSession> session;
  };

  // Lists once per manager; later calls reuse entries_ even if players have come or gone since.
  Result<void> list() {
    if (listed_) return {};
    auto names = call(ctx_, "org.freedesktop.DBus", "org.freedesktop.DBus", "ListNames", nullptr,
                      "(as)", nullptr, "/org/freedesktop/DBus");
    if (!names) return Error{names.error()};
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names->get(), "(as)", &iter);
    std::vector<std::string> players;
    while (g_variant_iter_loop(iter, "&s", &name)) {
      const std::string_view n(name);
      // Requiring more than the prefix leaves out the bare prefix as a name.
      if (n.size() > kPrefix.size() && n.starts_with(kPrefix)) players.emplace_back(n);
    }
    g_variant_iter_free(iter);
    for (auto& player : players) {
      auto owner =
          call(ctx_, "org.freedesktop.DBus", "org.freedesktop.DBus", "GetNameOwner",
               g_variant_new("(s)", player.c_str()), "(s)", nullptr, "/org/freedesktop/DBus");
      if (!owner) continue;  // gone since the list was taken
      const gchar* unique = nullptr;
      g_variant_get(owner->get(), "(&s)", &unique);
      entries_.push_back({unique, std::make_shared<MprisSession>(ctx_, player, options_)});
    }
    // Ordered by join order, ties by bus name, so one process owning two MPRIS names gives two
    // entries in name order.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& x, const Entry& y) {
      return std::make_tuple(owner_order(x.owner), x.session->bus_name()) <
             std::make_tuple(owner_order(y.owner), y.session->bus_name());
    });
    listed_ = true;
    return {};
  }

  CallContext ctx_;
  LinuxMediaOptions options_;
  std::string last_status_owner_;
  bool listed_ = false;
  std::vector<Entry> entries_;
};

class MprisPlatform final : public MediaPlatform {
 public:
  // The watcher thread runs loop_ on context_ for the platform's whole life. Connection attempts
  // and signal delivery happen there.
  explicit MprisPlatform(LinuxMediaOptions options)
      : options_(options),
        images_(make_pixbuf_codec()),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {
    watcher_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  // The subscription is removed before the loop quits, so no signal callback can reach this object
  // afterwards.
  ~MprisPlatform() override {
    {
      std::lock_guard lock(connection_mutex_);
      if (connection_ && subscription_)
        g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
      connection_.reset();
    }
    // Quitting from inside the loop: a quit before the thread reached g_main_loop_run would be
    // lost, and the join would wait forever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // The thread must finish before the loop and the context it runs are unreferenced.
    watcher_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The bus connection is reused across managers; each manager gets its own read deadline.
  Result<std::unique_ptr<SessionManager>> request_manager() override {
    auto connection = connect();
    if (!connection) return Error{connection.error()};
    std::string owner;
    {
      // Copied under status_mutex_ because the watcher thread writes it.
      std::lock_guard lock(status_mutex_);
      owner = last_status_owner_;
    }
    // The read's time starts once the bus answers.
    CallContext ctx{std::move(*connection), options_.call_timeout,
                    Clock::now() + options_.read_timeout, options_.read_timeout};
    return std::unique_ptr<SessionManager>(
        std::make_unique<MprisManager>(std::move(ctx), options_, std::move(owner)));
  }

  ImageCodec& images() override { return *images_; }
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

 private:
  // A connection attempt, shared with the watcher thread, which may finish it after we gave up.
  struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    GDBusConnection* connection = nullptr;
    std::string error;
    GCancellable* cancellable = g_cancellable_new();
    std::string address;
    MprisPlatform* owner = nullptr;
    // Set by connect() once it stops waiting; the callback then drops a late connection instead of
    // subscribing on it.
    bool abandoned = false;
    guint subscription = 0;
    ~Pending() {
      if (connection) g_object_unref(connection);
      g_object_unref(cancellable);
    }
  };

  Result<Connection> connect() {
    std::lock_guard lock(connection_mutex_);
    // An open connection is reused; a closed one has its subscription removed and is dropped
    // before reconnecting.
    if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return connection_;
    if (connection_ && subscription_)
      g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    connection_.reset();
    subscription_ = 0;

    GError* err = nullptr;
    std::unique_ptr<char, decltype(&g_free)> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err), &g_free);
    if (!address)
      return Error{"no session bus: " + error_text(err, "the session bus", options_.call_timeout)};

    // Connect from the watcher's context so that the wait is bounded and the signal
    // subscription, made there, delivers to the watcher thread.
    auto pending = std::make_shared<Pending>();
    pending->address = address.get();
    pending->owner = this;
    struct Start {
      std::shared_ptr<Pending> pending;
    };
    // Queues the lambda on context_. Start is freed by the destroy notify once the lambda has run.
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* start = static_cast<Start*>(data);
          g_dbus_connection_new_for_address(
              start->pending->address.c_str(),
              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, start->pending->cancellable,
              [](GObject*, GAsyncResult* res, gpointer user) {
                // Takes back the heap copy of the shared_ptr, so Pending outlives connect() until
                // this callback runs.
                std::unique_ptr<std::shared_ptr<Pending>> holder(
                    static_cast<std::shared_ptr<Pending>*>(user));
                Pending& p = **holder;
                GError* e = nullptr;
                GDBusConnection* c = g_dbus_connection_new_for_address_finish(res, &e);
                std::lock_guard l(p.mutex);
                // The result is stored under p.mutex, the same lock connect() holds when it sets
                // `abandoned`, so exactly one of the two sides keeps the connection.
                if (c && !p.abandoned) {
                  p.connection = c;
                  p.subscription = subscribe(c, p.owner);
                } else if (c) {
                  g_object_unref(c);
                } else {
                  p.error = trim_trailing(e->message);
                  g_error_free(e);
                }
                p.done = true;
                p.done_cv.notify_all();
              },
              new std::shared_ptr<Pending>(start->pending));
          return G_SOURCE_REMOVE;
        },
        new Start{pending}, [](gpointer data) { delete static_cast<Start*>(data); });

    GDBusConnection* raw = nullptr;
    {
      std::unique_lock l(pending->mutex);
      // The wait is bounded by call_timeout. On timeout the attempt is marked abandoned and
      // cancelled, and any connection that arrives later is released by the callback.
      if (!pending->done_cv.wait_for(l, options_.call_timeout, [&] { return pending->done; })) {
        pending->abandoned = true;
        g_cancellable_cancel(pending->cancellable);
        return Error{"the session bus did not answer within " +
                     std::to_string(options_.call_timeout.count()) + " ms"};
      }
      if (!pending->connection)
        return Error{"cannot connect to the session bus: " + pending->error};
      raw = pending->connection;
      // Cleared so that ~Pending does not unreference what connection_ now owns.
      pending->connection = nullptr;
      subscription_ = pending->subscription;
    }
    // The deleter closes the connection without waiting for the close to finish, then drops the
    // reference.
    connection_ = Connection(raw, [](GDBusConnection* c) {
      g_dbus_connection_close(c, nullptr, nullptr, nullptr);
      g_object_unref(c);
    });
    return connection_;
  }

  // Runs on the watcher thread, whose context then delivers the signals.
  static guint subscribe(GDBusConnection* connection, MprisPlatform* self) {
    // A null sender matches any sender. arg0 set to kPlayerInterface keeps only player property
    // changes on the MPRIS path. Delivery goes to the thread-default context at subscription time,
    // which is the watcher's.
    return g_dbus_connection_signal_subscribe(connection, nullptr, kPropertiesInterface,
                                              "PropertiesChanged", kObjectPath, kPlayerInterface,
                                              G_DBUS_SIGNAL_FLAGS_NONE,
                                              &MprisPlatform::on_properties_changed, self, nullptr);
  }

  static void on_properties_changed(GDBusConnection*, const gchar* sender, const gchar*,
                                    const gchar*, const gchar*, GVariant* params, gpointer user) {
    // The sender GDBus reports is the unique name, the same form list() gets from GetNameOwner.
    if (!sender || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    VariantPtr changed(g_variant_get_child_value(params, 1));
    VariantPtr status(g_variant_lookup_value(changed.get(), "PlaybackStatus", nullptr));
    VariantPtr invalidated(g_variant_get_child_value(params, 2));
    // A status counts as changed whether it arrives with its new value or is only listed as
    // invalidated.
    bool touched = status != nullptr;
    if (!touched) {
      gsize n = 0;
      const gchar** names = g_variant_get_strv(invalidated.get(), &n);
      for (gsize i = 0; i < n && !touched; ++i)
        touched = std::string_view(names[i]) == "PlaybackStatus";
      g_free(names);
    }
    if (!touched) return;
    auto* self = static_cast<MprisPlatform*>(user);
    std::lock_guard lock(self->status_mutex_);
    self->last_status_owner_ = sender;
  }

  LinuxMediaOptions options_;
  std::unique_ptr<ImageCodec> images_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread watcher_;

  std::mutex connection_mutex_;
  Connection connection_;
  guint subscription_ = 0;

  std::mutex status_mutex_;
  std::string last_status_owner_;
};

}  // namespace

std::unique_ptr<MediaPlatform> make_linux_media_platform(LinuxMediaOptions options) {
  return std::make_unique<MprisPlatform>(options);
}

}  // namespace kuv::media
