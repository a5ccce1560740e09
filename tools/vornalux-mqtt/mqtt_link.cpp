#include "tools/vornalux-mqtt/mqtt_link.h"

#include <mosquitto.h>
#include <signal.h>

#include <cstdio>
#include <stdexcept>

#include "tools/vornalux-mqtt/reconnect_backoff.h"

namespace vxmqtt {
namespace {

constexpr int kKeepAliveS = 30;
constexpr int kQos = 1;
constexpr int kLoopTimeoutMs = 200;
// After the goodbye: long enough to send it, short enough not to hold a stop up when the
// broker has gone silent.
constexpr int kGoodbyeLoops = 10;

void require(int rc, const char *what) {
    if (rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + mosquitto_strerror(rc));
}

} // namespace

MqttLink::MqttLink(const BrokerOptions &broker, const std::string &client_id,
                   const LastWill &will, LinkHandlers handlers)
    : broker_(broker), will_(will), handlers_(std::move(handlers)) {
    mosquitto_lib_init();
    client_ = mosquitto_new(client_id.c_str(), true, this);
    if (client_ == nullptr)
        throw std::runtime_error("cannot set up an MQTT client");
    mosquitto_threaded_set(client_, true);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    require(mosquitto_will_set(client_, will_.topic.c_str(), static_cast<int>(will_.payload.size()),
                               will_.payload.data(), kQos, true),
            "the last will");
    if (broker_.user)
        require(mosquitto_username_pw_set(client_, broker_.user->c_str(),
                                          broker_.password ? broker_.password->c_str() : nullptr),
                "the user");
    if (broker_.cafile)
        require(mosquitto_tls_set(client_, broker_.cafile->c_str(), nullptr, nullptr, nullptr,
                                  nullptr),
                ("TLS with " + *broker_.cafile).c_str());
    mosquitto_connect_callback_set(client_, &MqttLink::on_connect);
    mosquitto_message_callback_set(client_, &MqttLink::on_message);
}

MqttLink::~MqttLink() {
    stop();
    mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
}

// The thread takes no SIGINT or SIGTERM: they are the main thread's, which stops the bridge.
void MqttLink::start() {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool MqttLink::publish(const std::string &topic, std::string_view payload, bool retain) {
    if (!accepted_)
        return false;
    int rc = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), kQos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        std::fprintf(stderr, "vornalux-mqtt: cannot publish %s: %s\n", topic.c_str(),
                     mosquitto_strerror(rc));
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttLink::subscribe(const std::string &pattern) {
    mosquitto_subscribe(client_, nullptr, pattern.c_str(), kQos);
}

void MqttLink::stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    publish(will_.topic, will_.payload, true);
    mosquitto_disconnect(client_);
    thread_.join();
}

void MqttLink::on_connect(mosquitto *, void *self, int reason) {
    auto *link = static_cast<MqttLink *>(self);
    if (reason != 0) {
        std::fprintf(stderr, "vornalux-mqtt: %s refused the connection: %s\n",
                     link->where().c_str(), mosquitto_connack_string(reason));
        return;
    }
    std::fprintf(stderr, "vornalux-mqtt: connected to %s\n", link->where().c_str());
    {
        std::lock_guard lock(link->mutex_);
        link->backoff_reset_ = true;
    }
    link->accepted_ = true;
    link->handlers_.connected();
}

void MqttLink::on_message(mosquitto *, void *self, const mosquitto_message *message) {
    auto *link = static_cast<MqttLink *>(self);
    std::string_view payload(static_cast<const char *>(message->payload),
                             static_cast<size_t>(message->payloadlen));
    link->handlers_.message(message->topic, payload, message->retain);
}

void MqttLink::run() {
    ReconnectBackoff backoff;
    while (!stopping_) {
        int rc = mosquitto_connect(client_, broker_.host.c_str(), broker_.port, kKeepAliveS);
        if (rc == MOSQ_ERR_SUCCESS) {
            int goodbye_loops = 0;
            while ((rc = mosquitto_loop(client_, kLoopTimeoutMs, 1)) == MOSQ_ERR_SUCCESS &&
                   (!stopping_ || ++goodbye_loops < kGoodbyeLoops)) {
            }
        }
        accepted_ = false;
        if (stopping_)
            break;
        std::fprintf(stderr, "vornalux-mqtt: no connection to %s (%s); trying again\n",
                     where().c_str(), mosquitto_strerror(rc));
        {
            std::lock_guard lock(mutex_);
            if (backoff_reset_)
                backoff.connected();
            backoff_reset_ = false;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, backoff.next(), [this] { return stopping_.load(); });
    }
}

std::string MqttLink::where() const {
    return broker_.host + ":" + std::to_string(broker_.port);
}

} // namespace vxmqtt
