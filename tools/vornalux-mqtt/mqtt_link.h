// The connection to the broker, on a thread of its own: connects (with TLS and a user where
// given), announces the last will, reconnects after a loss with ReconnectBackoff, and hands
// each connection and each message to the bridge on that thread. Publishing is safe from
// any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace vxmqtt {

struct BrokerOptions {
    std::string host = "localhost";
    int port = 1883;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> cafile; // TLS against this CA's certificates
};

// Published by the broker for us when the connection ends without a goodbye.
struct LastWill {
    std::string topic;
    std::string payload;
};

struct LinkHandlers {
    std::function<void()> connected; // after every accepted connection
    std::function<void(std::string_view topic, std::string_view payload, bool retained)> message;
};

class MqttLink {
  public:
    // Fails (std::runtime_error) for options libmosquitto refuses, such as an unreadable CA file.
    MqttLink(const BrokerOptions &broker, const std::string &client_id, const LastWill &will,
             LinkHandlers handlers);
    ~MqttLink();
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    void start();
    // QoS 1: retained state and discovery must reach the broker. False while there is no
    // accepted connection; what matters is published again at the next one.
    bool publish(const std::string &topic, std::string_view payload, bool retain);
    void subscribe(const std::string &pattern);
    // Publishes the will's payload itself (a goodbye), disconnects and joins the thread.
    void stop();

  private:
    static void on_connect(mosquitto *, void *self, int reason);
    static void on_message(mosquitto *, void *self, const mosquitto_message *message);
    void run();
    std::string where() const;

    BrokerOptions broker_;
    LastWill will_;
    LinkHandlers handlers_;
    mosquitto *client_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Between the broker's acceptance and the connection's end: a packet sent before the
    // acceptance would break the protocol, and the broker would drop the connection.
    std::atomic<bool> accepted_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool backoff_reset_ = false; // set by a connection's acceptance, read by run()
};

} // namespace vxmqtt
