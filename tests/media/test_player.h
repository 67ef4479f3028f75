#pragma once

// A scriptable MPRIS player on the test bus. It answers Properties.Get/GetAll itself (through a
// connection filter), so it can send values of any type, answer nothing at all, or drop off the
// bus in the middle of a read.

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kuv::media::testing {

class TestPlayer {
 public:
  enum class Mode { normal, silent, vanish_on_metadata };

  explicit TestPlayer(const std::string& suffix) : name_("org.mpris.MediaPlayer2." + suffix) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) throw std::runtime_error("DBUS_SESSION_BUS_ADDRESS is not set");
    GError* err = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!connection_) throw std::runtime_error(err->message);
    filter_ = g_dbus_connection_add_filter(connection_, &TestPlayer::filter, this, nullptr);
    GVariant* r = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) throw std::runtime_error(err->message);
    g_variant_unref(r);
    set_metadata("Title", "Artist", "Album", 200'000'000);
  }

  ~TestPlayer() {
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    std::lock_guard lock(mutex_);
    if (metadata_) g_variant_unref(metadata_);
  }

  const std::string& name() const { return name_; }

  // Takes a floating or owned a{sv} (or anything else, to send a wrong type).
  void set_metadata_variant(GVariant* metadata) {
    std::lock_guard lock(mutex_);
    if (metadata_) g_variant_unref(metadata_);
    metadata_ = g_variant_ref_sink(metadata);
  }

  void set_metadata(const std::string& title, const std::string& artist, const std::string& album,
                    gint64 length_us, const std::string& art_url = "") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
    const gchar* artists[] = {artist.c_str(), nullptr};
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
    g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(album.c_str()));
    g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(length_us));
    if (!art_url.empty()) {
      g_variant_builder_add(&b, "{sv}", "mpris:artUrl", g_variant_new_string(art_url.c_str()));
    }
    set_metadata_variant(g_variant_builder_end(&b));
  }

  void set_status(const std::string& status, bool announce = true) {
    {
      std::lock_guard lock(mutex_);
      status_ = status;
    }
    if (!announce) return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(status.c_str()));
    g_dbus_connection_emit_signal(
        connection_, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &changed, nullptr), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  void set_position_us(gint64 us) {
    std::lock_guard lock(mutex_);
    position_us_ = us;
  }

  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }

  // When each call that the silent player left unanswered came in.
  std::vector<std::chrono::steady_clock::time_point> unanswered() {
    std::lock_guard lock(mutex_);
    return unanswered_;
  }

 private:
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer user) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_path(message), "/org/mpris/MediaPlayer2") != 0) {
      return message;
    }
    auto* self = static_cast<TestPlayer*>(user);
    std::unique_lock lock(self->mutex_);
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    GDBusMessage* reply = nullptr;
    if (self->mode_ == Mode::silent) {
      self->unanswered_.push_back(std::chrono::steady_clock::now());
      g_object_unref(message);
      return nullptr;
    }
    if (g_strcmp0(member, "Get") == 0 && body) {
      const gchar* interface = nullptr;
      const gchar* property = nullptr;
      g_variant_get(body, "(&s&s)", &interface, &property);
      GVariant* value = nullptr;
      if (g_strcmp0(property, "PlaybackStatus") == 0) {
        value = g_variant_new_string(self->status_.c_str());
      } else if (g_strcmp0(property, "Metadata") == 0) {
        if (self->mode_ == Mode::vanish_on_metadata) {
          lock.unlock();
          g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
          g_object_unref(message);
          return nullptr;
        }
        value = self->metadata_;  // referenced by the reply body below
      } else if (g_strcmp0(property, "Position") == 0) {
        value = g_variant_new_int64(self->position_us_);
      }
      if (value) {
        reply = g_dbus_message_new_method_reply(message);
        g_dbus_message_set_body(reply, g_variant_new("(v)", value));
      } else {
        reply = g_dbus_message_new_method_error(
            message, "org.freedesktop.DBus.Error.UnknownProperty", "No such property");
      }
    } else {
      reply = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                              "Not handled by the test player");
    }
    lock.unlock();
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
  }

  std::string name_;
  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::mutex mutex_;
  std::string status_ = "Paused";
  GVariant* metadata_ = nullptr;
  gint64 position_us_ = 0;
  Mode mode_ = Mode::normal;
  std::vector<std::chrono::steady_clock::time_point> unanswered_;
};

}  // namespace kuv::media::testing
