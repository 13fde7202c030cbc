/*
 * Builds the Prometheus text exposition of the hub's metrics into one byte array. A local Family
 * writes its HELP and TYPE lines when it is constructed, and appends sample lines after them, so a
 * family's samples follow its header and each family appears once, in the order metricsText
 * creates them. Per-amplifier families loop over the amplifiers and per-front families over the
 * fronts. The MQTT pair appears only when MQTT metrics are present. Label values pass through
 * labelValue for escaping, and doubles through number.
 */
#include "MetricsText.h"

#include <functional>

// The version parameter names the exposition format that metricsText follows.
const QByteArray metricsContentType = "text/plain; version=0.0.4; charset=utf-8";

namespace {

// A backslash, a double quote and a line feed are the characters a label value escapes.
QByteArray labelValue(const QString& value) {
    // Works on UTF-8 bytes: each byte of a multibyte character is 0x80 or above, so it never
    // matches the three escaped ASCII characters and is copied as is; for example a"b becomes
    // a\"b.
    QByteArray escaped;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray number(double value) {
    // Gives up to 15 significant digits in the shorter of plain and exponent form: 2.5 gives 2.5,
    // and 1e20 gives 1e+20.
    return QByteArray::number(value, 'g', 15);
}

// Holds a reference to the output, so it must not outlive that array; the header is written once
// per Family object, so each family is constructed once.
class Family {
public:
    Family(QByteArray& out, const char* name, const char* type, const char* help)
        : m_out(out)
        , m_name(name) {
        m_out += "# HELP " + m_name + ' ' + help + '\n';
        m_out += "# TYPE " + m_name + ' ' + type + '\n';
    }

    // With labels amplifier A and state up and value 1 this appends name{amplifier="A",state="up"}
    // 1; with no labels it writes only the name and the value.
    void sample(const QList<std::pair<const char*, QString>>& labels, const QByteArray& value) {
        m_out += m_name;
        if (!labels.isEmpty()) {
            QList<QByteArray> pairs;
            for (const auto& [label, text] : labels)
                pairs << QByteArray(label) + "=\"" + labelValue(text) + '"';
            m_out += '{' + pairs.join(',') + '}';
        }
        m_out += ' ' + value + '\n';
    }

private:
    QByteArray& m_out;
    QByteArray m_name;
};

} // namespace

QByteArray metricsText(const HubMetrics& metrics) {
    QByteArray out;
    Family(out, "ostrel_hub_build_info", "gauge", "The hub's build; its version is the label.")
        .sample({{"version", metrics.version}}, "1");

    // Writes one family with one sample per amplifier, the value computed by the given function;
    // with no amplifiers only the HELP and TYPE lines are written.
    const auto perAmplifier = [&](const char* name, const char* type, const char* help,
                                  const std::function<QByteArray(const AmplifierMetrics&)>& value) {
        Family family(out, name, type, help);
        for (const AmplifierMetrics& amplifier : metrics.amplifiers)
            family.sample({{"amplifier", amplifier.name}}, value(amplifier));
    };
    perAmplifier("ostrel_amplifier_up", "gauge", "1 while the hub's link to the amplifier is up, else 0.",
                 [](const AmplifierMetrics& a) { return QByteArray(a.up ? "1" : "0"); });
    {
        // One sample per amplifier and listed state: two amplifiers and four states give eight
        // samples, with 1 where the amplifier's state matches; a state missing from linkStates
        // leaves all of that amplifier's samples at 0.
        Family family(out, "ostrel_amplifier_link_state", "gauge",
                      "1 for the state the amplifier's link is in (connecting, up, updating, down), 0 for the others.");
        for (const AmplifierMetrics& amplifier : metrics.amplifiers) {
            for (const QString& state : metrics.linkStates)
                family.sample({{"amplifier", amplifier.name}, {"state", state}}, amplifier.state == state ? "1" : "0");
        }
    }
    perAmplifier("ostrel_amplifier_reached", "gauge",
                 "1 once the link has been up since the hub started: a loss, not an amplifier never found.",
                 [](const AmplifierMetrics& a) { return QByteArray(a.reached ? "1" : "0"); });
    {
        Family family(out, "ostrel_amplifier_last_read_age_seconds", "gauge",
                      "Seconds since the amplifier's settings were last read; absent before the first read.");
        // An amplifier not read yet is skipped rather than given a zero, so its series is absent.
        for (const AmplifierMetrics& amplifier : metrics.amplifiers) {
            if (amplifier.secondsSinceRead)
                family.sample({{"amplifier", amplifier.name}}, number(*amplifier.secondsSinceRead));
        }
    }
    perAmplifier("ostrel_amplifier_queue_depth", "gauge", "Changes waiting in the amplifier's queue.",
                 [](const AmplifierMetrics& a) { return QByteArray::number(a.queueDepth); });
    {
        Family family(out, "ostrel_amplifier_changes_total", "counter",
                      "Changes asked of the amplifier since the hub started, by how they ended.");
        for (const AmplifierMetrics& a : metrics.amplifiers) {
            // Four samples per amplifier, one per outcome, each labelled with the amplifier and
            // the outcome.
            const std::pair<const char*, quint64> outcomes[] = {{"confirmed", a.confirmed},
                                                                {"unanswered", a.unanswered},
                                                                {"refused", a.refused},
                                                                {"superseded", a.superseded}};
            for (const auto& [outcome, count] : outcomes)
                family.sample({{"amplifier", a.name}, {"outcome", QString::fromLatin1(outcome)}},
                              QByteArray::number(count));
        }
    }
    {
        Family family(out, "ostrel_amplifier_updates_total", "counter",
                      "Updates passed to the amplifier since the hub started, delivered or failed.");
        for (const AmplifierMetrics& a : metrics.amplifiers) {
            family.sample({{"amplifier", a.name}, {"outcome", QStringLiteral("delivered")}},
                          QByteArray::number(a.updatesDelivered));
            family.sample({{"amplifier", a.name}, {"outcome", QStringLiteral("failed")}},
                          QByteArray::number(a.updatesFailed));
        }
    }
    {
        Family family(out, "ostrel_front_clients", "gauge",
                      "Clients of the front now: connections (protocol, web), subscribers (OSC), or 1 while connected "
                      "to the broker (MQTT).");
        for (const FrontMetrics& front : metrics.fronts)
            family.sample({{"front", front.front}}, QByteArray::number(front.clients));
    }
    {
        Family family(out, "ostrel_front_refusals_total", "counter",
                      "Connections, requests or messages the front refused since the hub started.");
        for (const FrontMetrics& front : metrics.fronts)
            family.sample({{"front", front.front}}, QByteArray::number(front.refusals));
    }
    // Without MQTT metrics neither family is written, not even its header.
    if (metrics.mqtt) {
        Family(out, "ostrel_mqtt_connected", "gauge", "1 while the hub is connected to its MQTT broker, else 0.")
            .sample({}, metrics.mqtt->connected ? "1" : "0");
        Family(out, "ostrel_mqtt_reconnects_total", "counter",
               "Connections to the MQTT broker made again after one was lost, since the hub started.")
            .sample({}, QByteArray::number(metrics.mqtt->reconnects));
    }
    return out;
}
