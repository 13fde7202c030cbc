/*
 * Drives the hub's web codec through QtTest data tables. It covers WebSocket requests parsed
 * against a fixed three-amplifier rack, scene requests, the HTTP change and links bodies, the
 * short setting texts, outcome ranking, duplicate-key detection and the JSON messages the hub
 * sends. Each _data slot fills a table, and QtTest then runs the matching slot once per row,
 * reading that row's columns with QFETCH. Refusals are mostly checked with startsWith, so a row
 * only gives the start of the error it expects. Writers are checked by parsing their output back
 * into a QJsonObject through the parsed helper.
 */
#include "DuplicateJsonKey.h"
#include "WebMessages.h"
#include "WebRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Registering these types lets QTest::addColumn and QFETCH hold them in a data table.
// QList<SettingCommand> columns then work through Qt's built-in container support, and QCOMPARE on
// them needs SettingCommand to compare with ==.
Q_DECLARE_METATYPE(SettingCommand)
Q_DECLARE_METATYPE(WebRequest::Kind)
Q_DECLARE_METATYPE(SceneRequest::Kind)

namespace {

// Every WebSocket parse is given this rack. A request names an amplifier by its text, and the
// parser reports its index, as the rows show: stage-left is 0, stage_right is 1 and "3" is 2. A
// name made only of digits is still a name here. Matching is exact, case included, and the
// unknown-amplifier refusal lists these three in this order.
const QStringList rack{QStringLiteral("stage-left"), QStringLiteral("stage_right"), QStringLiteral("3")};

// Parses a message the code under test wrote, so writer tests look fields up instead of comparing
// raw text, which would depend on key order and spacing.
QJsonObject parsed(const QByteArray& message) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    // qFatal ends the whole test process rather than failing one check, so a writer that emits
    // anything other than a JSON object stops the run here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("not a JSON object: %s", message.constData());
    return document.object();
}

// Every channel different in every row, so that a row or channel read from the wrong place shows.
AmplifierState distinctState() {
    AmplifierState state;
    // Each brace list fills one channel in the order gain, limit, limiter, phantom, pad, filter,
    // as writesSettingsByRowAndChannel reads it back. Channel 0, for example, is gain 12, limit
    // 18, limiter and phantom on, pad and filter off.
    state.channels[0] = {12, 18, true, true, false, false};
    state.channels[1] = {30, 0, false, false, true, true};
    state.channels[2] = {0, 9, true, false, true, false};
    state.channels[3] = {66, 17, false, true, false, true};
    return state;
}

} // namespace

// Each slot named X_data builds a table, and QtTest calls X once per row of it. Slots without a
// _data twin run once.
class TestWebCodec : public QObject {
    Q_OBJECT

private slots:
    void readsWebSocketRequests_data();
    void readsWebSocketRequests();
    void refusesWebSocketRequests_data();
    void refusesWebSocketRequests();
    void readsSceneRequests_data();
    void readsSceneRequests();
    void keepsTheIdOfARefusedRequest();
    void refusesAnOversizedRequestUnread();
    void readsChannelsAndLinks_data();
    void readsChannelsAndLinks();
    void readsHttpLinks_data();
    void readsHttpLinks();
    void ranksOutcomes();
    void readsHttpChanges_data();
    void readsHttpChanges();
    void refusesHttpChanges_data();
    void refusesHttpChanges();
    void settingTextsReadBack_data();
    void settingTextsReadBack();
    void writesSettingsByRowAndChannel();
    void writesTheRackAndEvents();
    void findsADuplicateKey_data();
    void findsADuplicateKey();
};

// Rows pair a JSON text with the key the finder should report, where empty means none. Keys only
// clash within one object: the same key in a nested object, or in sibling objects of an array, is
// not a duplicate, as the none row shows.
void TestWebCodec::findsADuplicateKey_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("key"); // empty: none

    // clang-format off
    QTest::newRow("none")                  << QByteArray(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})") << "";
    // Values and keys share spelling here. Only keys may count, so a finder that recorded strings
    // on both sides of a colon would report a clash.
    QTest::newRow("a value like a key")    << QByteArray(R"({"a":"b","b":"a"})")                         << "";
    // The inner braces and quotes sit inside an escaped string value, so the scanner must skip
    // string contents, escaped quotes included, rather than read them as an object.
    QTest::newRow("keys in a string")      << QByteArray(R"({"a":"{\"b\":1,\"b\":2}"})")               << "";
    // Spaces around the colon must not hide the repeat of the key.
    QTest::newRow("top")                   << QByteArray(R"({"a":false, "a" : true})")                   << "a";
    QTest::newRow("escaped")               << QByteArray(R"({"ab":1,"\u0061b":2})")                      << "ab";
    // The nested object, with its own array and object inside, must be closed off before the
    // second a, which belongs to the outer object again.
    QTest::newRow("after a nested object") << QByteArray(R"({"a":{"x":1,"y":[1,{"z":2}]},"a":0})")       << "a";
    // The top level is an array, so the finder must also look inside objects held in arrays.
    QTest::newRow("in an array's object")  << QByteArray(R"([1,{"k":1,"j":2,"k":3}])")                   << "k";
    // An escaped quote inside the key must not end the key early. The reported key holds a plain
    // quote, not the escaped form.
    QTest::newRow("quote in the key")      << QByteArray(R"({"a\"":1,"a\"":2})")                         << "a\"";
    // clang-format on
}

void TestWebCodec::findsADuplicateKey() {
    QFETCH(QByteArray, json);
    QFETCH(QString, key);
    // Every row must be JSON that QJsonDocument accepts, duplicates included, so the finder is
    // tested on input the ordinary parser lets through. duplicateJsonKey returns an optional, and
    // value_or maps "no duplicate" to the empty expected key.
    QVERIFY(!QJsonDocument::fromJson(json).isNull());
    QCOMPARE(duplicateJsonKey(json).value_or(QString()), key);
}

// Rows give a request text and what parseWebRequest must report: its kind, rack index, setting
// command and id. The amplifier column is only compared for Set, Retry and Name, and the command
// only for Set and Name, so the -1 and empty command in the ping and auth rows are never compared.
void TestWebCodec::readsWebSocketRequests_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<WebRequest::Kind>("kind");
    QTest::addColumn<int>("amplifier");
    QTest::addColumn<SettingCommand>("command");
    // An id comes back as given, whether a number or a text. A request without one must give an id
    // equal to a default QJsonValue.
    QTest::addColumn<QJsonValue>("id");

    using K = WebRequest::Kind;
    using S = ChannelSetting;
    // clang-format off
    QTest::newRow("gain")            << QByteArray(R"({"type":"set","id":7,"amplifier":"stage-left","channel":2,"setting":"gain","value":30})")                       << K::Set  << 0 << SettingCommand{2, S::Gain, 30}    << QJsonValue(7);
    // Channel 4 and gain 66 are the tops of their ranges: channels run 1 to 4 and gain 0 to 66, as
    // the refusal rows state.
    QTest::newRow("gain top")        << QByteArray(R"({"type":"set","amplifier":"3","channel":4,"setting":"gain","value":66})")                                        << K::Set  << 2 << SettingCommand{4, S::Gain, 66}    << QJsonValue();
    // 9.0 is a JSON number whose fraction is zero, and it is accepted as the whole number 9, while
    // 30.5 is refused further down.
    QTest::newRow("limit as 9.0")    << QByteArray(R"({"type":"set","amplifier":"stage_right","channel":1,"setting":"limit","value":9.0})")                            << K::Set  << 1 << SettingCommand{1, S::Limit, 9}    << QJsonValue();
    QTest::newRow("limit top")       << QByteArray(R"({"type":"set","amplifier":"stage_right","channel":3,"setting":"limit","value":18})")                             << K::Set  << 1 << SettingCommand{3, S::Limit, 18}   << QJsonValue();
    // Switches take JSON true or false, which the command stores as 1 or 0. The number 1 itself is
    // refused for a switch.
    QTest::newRow("limiter on")      << QByteArray(R"({"type":"set","amplifier":"3","channel":1,"setting":"limiter","value":true})")                                   << K::Set  << 2 << SettingCommand{1, S::Limiter, 1}  << QJsonValue();
    QTest::newRow("pad off")         << QByteArray(R"({"type":"set","amplifier":"3","channel":3,"setting":"pad","value":false})")                                      << K::Set  << 2 << SettingCommand{3, S::Pad, 0}      << QJsonValue();
    QTest::newRow("filter on")       << QByteArray(R"({"type":"set","id":"f","amplifier":"3","channel":4,"setting":"filter","value":true})")                           << K::Set  << 2 << SettingCommand{4, S::Filter, 1}   << QJsonValue("f");
    // Phantom power is only accepted with allowPhantom true beside it. The same request without
    // that field, or with it false, is refused.
    QTest::newRow("phantom allowed") << QByteArray(R"({"type":"set","amplifier":"stage-left","channel":1,"setting":"phantom","value":true,"allowPhantom":true})")      << K::Set  << 0 << SettingCommand{1, S::Phantom, 1}  << QJsonValue();
    // A retry names only an amplifier, and its command is never compared.
    QTest::newRow("retry")           << QByteArray(R"({"type":"retry","id":3,"amplifier":"stage_right"})")                                                       << K::Retry << 1 << SettingCommand{}                << QJsonValue(3);
    // A name request fills the command with its channel and the default setting and value, so
    // comparing the whole command checks the channel. The name text itself is checked in the test
    // below.
    QTest::newRow("name")            << QByteArray(R"({"type":"name","id":4,"amplifier":"stage_right","channel":3,"name":"Kick In"})")                             << K::Name << 1 << SettingCommand{3, S::Gain, 0}     << QJsonValue(4);
    QTest::newRow("ping")            << QByteArray(R"({"type":"ping","id":12})")                                                                                       << K::Ping << -1 << SettingCommand{}                 << QJsonValue(12);
    QTest::newRow("auth")            << QByteArray(R"({"type":"auth","token":"s3cret"})")                                                                             << K::Auth << -1 << SettingCommand{}                 << QJsonValue();
    // clang-format on
}

void TestWebCodec::readsWebSocketRequests() {
    QFETCH(QByteArray, text);
    QFETCH(WebRequest::Kind, kind);
    QFETCH(int, amplifier);
    QFETCH(SettingCommand, command);
    QFETCH(QJsonValue, id);

    // The same rack goes to every parse, so the expected index is the name's position in rack.
    const WebRequest request = parseWebRequest(text, rack);
    // An empty error is the mark of success, and the field checks below only mean something when
    // it holds.
    QCOMPARE(request.error, QString());
    QCOMPARE(request.kind, kind);
    QCOMPARE(request.id, id);
    // Only these three kinds carry an amplifier, and only Set and Name carry a command, so other
    // kinds skip those checks.
    if (kind == WebRequest::Kind::Set || kind == WebRequest::Kind::Retry || kind == WebRequest::Kind::Name)
        QCOMPARE(request.amplifier, amplifier);
    if (kind == WebRequest::Kind::Set || kind == WebRequest::Kind::Name)
        QCOMPARE(request.command, command);
    if (kind == WebRequest::Kind::Name)
        QCOMPARE(request.name, QStringLiteral("Kick In"));
    if (kind == WebRequest::Kind::Auth)
        QCOMPARE(request.token, QStringLiteral("s3cret"));
}

// A scene request over the WebSocket: the scene or amplifier it names and its fields, each where the front takes it.
void TestWebCodec::readsSceneRequests_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<SceneRequest::Kind>("kind");
    QTest::addColumn<QString>("target"); // the scene, or the amplifier of safes
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("amplifiers");
    QTest::addColumn<bool>("phantom");

    using K = SceneRequest::Kind;
    // clang-format off
    QTest::newRow("list")            << QByteArray(R"({"type":"scenes","id":1})")                                                         << K::List     << QString()    << QString()  << QStringList()                       << false;
    // A save names the amplifiers it covers by their rack names, which come back as texts, not as
    // indices the way set requests give them.
    QTest::newRow("save")            << QByteArray(R"({"type":"saveScene","name":"Verse","amplifiers":["stage-left","3"],"phantom":true})") << K::Save << QString()    << "Verse"    << QStringList{"stage-left", "3"}      << true;
    QTest::newRow("rename")          << QByteArray(R"({"type":"renameScene","scene":"Verse","name":"Chorus"})")                            << K::Rename   << "Verse"      << "Chorus"   << QStringList()                       << false;
    QTest::newRow("flag")            << QByteArray(R"({"type":"scenePhantom","scene":"Verse","phantom":false})")                           << K::Phantom  << "Verse"      << QString()  << QStringList()                       << false;
    // A preview with phantom true is accepted without allowPhantom, unlike a set of phantom power.
    QTest::newRow("preview phantom") << QByteArray(R"({"type":"previewScene","scene":"Verse","phantom":true})")                            << K::Preview  << "Verse"      << QString()  << QStringList()                       << true;
    QTest::newRow("recall confirmed")<< QByteArray(R"({"type":"recallScene","scene":"Verse","phantom":true,"allowPhantom":true})")         << K::Recall   << "Verse"      << QString()  << QStringList()                       << true;
    // With no phantom field, the flag reads false.
    QTest::newRow("recall plain")    << QByteArray(R"({"type":"recallScene","scene":"Verse"})")                                            << K::Recall   << "Verse"      << QString()  << QStringList()                       << false;
    // safes holds one list per channel naming what is kept safe on it. The word channel marks the
    // channel itself and setting names mark rows, as the checks at the end of the test read.
    QTest::newRow("set safes")       << QByteArray(R"({"type":"setSafes","amplifier":"3","safes":[["channel"],["gain","pad"],[],[]]})")   << K::SetSafes << "3"          << QString()  << QStringList()                       << false;
    // clang-format on
}

void TestWebCodec::readsSceneRequests() {
    QFETCH(QByteArray, text);
    QFETCH(SceneRequest::Kind, kind);
    QFETCH(QString, target);
    QFETCH(QString, name);
    QFETCH(QStringList, amplifiers);
    QFETCH(bool, phantom);
    const WebRequest request = parseWebRequest(text, rack);
    QCOMPARE(request.error, QString());
    QCOMPARE(request.kind, WebRequest::Kind::Scene);
    QCOMPARE(request.scene.kind, kind);
    // For SetSafes, the target column is the amplifier name, kept as text in scene.amplifier; for
    // every other kind it is the scene name.
    QCOMPARE(kind == SceneRequest::Kind::SetSafes ? request.scene.amplifier : request.scene.scene, target);
    QCOMPARE(request.scene.name, name);
    QCOMPARE(request.scene.amplifiers, amplifiers);
    QCOMPARE(request.scene.phantom, phantom);
    // Channel 1 holds only the channel mark. Channel 2 holds the pad row, checked here, without
    // the channel mark. Channel 3 holds nothing, and channel 4 is not checked.
    if (kind == SceneRequest::Kind::SetSafes) {
        QVERIFY(request.scene.safes[0].channel);
        QVERIFY(request.scene.safes[1].rows[size_t(ChannelSetting::Pad)] && !request.scene.safes[1].channel);
        QVERIFY(!request.scene.safes[2].any());
    }
}

// Every row must come back Invalid with an error that starts with the given text. Several rows
// share the start of a longer message, such as the list of types or of rack names, so each row
// fixes only the part it is about.
void TestWebCodec::refusesWebSocketRequests_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    // clang-format off
    QTest::newRow("empty")              << QByteArray("")                                                                                          << "not JSON";
    QTest::newRow("half object")        << QByteArray(R"({"type":"set","amplifier":)")                                                              << "not JSON";
    QTest::newRow("trailing garbage")   << QByteArray(R"({"type":"ping"} x)")                                                                       << "not JSON";
    // Valid JSON that is not an object gets its own message, distinct from not JSON.
    QTest::newRow("array")              << QByteArray(R"([{"type":"ping"}])")                                                                       << "a request is a JSON object";
    // A missing type, a non-text type and an unknown type share one message that lists the
    // accepted types.
    QTest::newRow("no type")            << QByteArray(R"({"id":1})")                                                                               << "\"type\" is set, links, retry, name, history, undo, ping, auth, scenes, saveScene";
    QTest::newRow("type not text")      << QByteArray(R"({"type":1})")                                                                             << "\"type\" is set, links, retry, name, history, undo, ping, auth, scenes, saveScene";
    // A retry naming an amplifier outside the rack is refused with the same message as a set
    // request.
    QTest::newRow("retry, no amp")      << QByteArray(R"({"type":"retry","amplifier":"foyer"})")                                                                << "no amplifier named \"foyer\"";
    // Each kind has its own allowed fields, and channel is not among a retry's. The message names
    // both the request kind and the stray field.
    QTest::newRow("retry, channel")     << QByteArray(R"({"type":"retry","amplifier":"3","channel":1})")                                                         << "a retry request has no field \"channel\"";
    QTest::newRow("unknown type")       << QByteArray(R"({"type":"dump"})")                                                                        << "\"type\" is set, links, retry, name, history, undo, ping, auth, scenes, saveScene";
    // A misspelt field is refused rather than ignored, so a typo cannot silently drop a setting.
    QTest::newRow("unknown field")      << QByteArray(R"({"type":"set","amplifier":"3","chanel":1,"setting":"gain","value":1})")                   << "a set request has no field \"chanel\"";
    // The repeat is refused even though each value is valid on its own, so neither copy is used.
    QTest::newRow("field twice")        << QByteArray(R"({"type":"set","amplifier":"3","channel":1,"setting":"phantom","value":true,"allowPhantom":false,"allowPhantom":true})") << "the field \"allowPhantom\" is given twice";
    // The second key is an escaped spelling that the message reports as value, so repeats are
    // found after unescaping.
    QTest::newRow("field twice escaped") << QByteArray(R"({"type":"set","amplifier":"3","channel":1,"setting":"gain","value":1,"\u0076alue":66})") << "the field \"value\" is given twice";
    // The id must be a whole number of zero or more, or a text as the reading rows show. An object
    // and -1 are both refused.
    QTest::newRow("id object")          << QByteArray(R"({"type":"ping","id":{}})")                                                                << "\"id\" is a whole number";
    QTest::newRow("id negative")        << QByteArray(R"({"type":"ping","id":-1})")                                                                << "\"id\" is a whole number";
    // amplifier must be text. A number is refused, even one matching the digit-only rack name "3".
    QTest::newRow("no amplifier")       << QByteArray(R"({"type":"set","channel":1,"setting":"gain","value":1})")                                  << "\"amplifier\" is the name of an amplifier";
    QTest::newRow("amplifier number")   << QByteArray(R"({"type":"set","amplifier":3,"channel":1,"setting":"gain","value":1})")                    << "\"amplifier\" is the name of an amplifier";
    // The full unknown-amplifier message goes on to list the rack names in rack order.
    QTest::newRow("unknown amplifier")  << QByteArray(R"({"type":"set","amplifier":"foyer","channel":1,"setting":"gain","value":1})")              << "no amplifier named \"foyer\"; the amplifiers are stage-left, stage_right, 3";
    // Names are matched with case.
    QTest::newRow("amplifier case")     << QByteArray(R"({"type":"set","amplifier":"Stage-Left","channel":1,"setting":"gain","value":1})")         << "no amplifier named \"Stage-Left\"";
    // Channels run 1 to 4. Zero, 5, a fraction and a numeric text all get the same message.
    QTest::newRow("channel 0")          << QByteArray(R"({"type":"set","amplifier":"3","channel":0,"setting":"gain","value":1})")                  << "\"channel\" is a whole number from 1 to 4";
    QTest::newRow("channel 5")          << QByteArray(R"({"type":"set","amplifier":"3","channel":5,"setting":"gain","value":1})")                  << "\"channel\" is a whole number from 1 to 4";
    QTest::newRow("channel 1.5")        << QByteArray(R"({"type":"set","amplifier":"3","channel":1.5,"setting":"gain","value":1})")                << "\"channel\" is a whole number from 1 to 4";
    QTest::newRow("channel text")       << QByteArray(R"({"type":"set","amplifier":"3","channel":"2","setting":"gain","value":1})")                << "\"channel\" is a whole number from 1 to 4";
    // A missing setting gets a message listing all six names, and the unknown-setting row only
    // matches the start of that message.
    QTest::newRow("no setting")         << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"value":1})")                                   << "\"setting\" is one of gain, limit, limiter, phantom, pad, filter";
    QTest::newRow("unknown setting")    << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"volume","value":1})")                << "\"setting\" is one of gain";
    // gain is a whole number from 0 to 66. 67, -1, 30.5, the huge 1e300, a text and a bool all
    // fall under the same message.
    QTest::newRow("gain 67")            << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","value":67})")                 << "\"value\" of gain is a whole number from 0 to 66";
    QTest::newRow("gain -1")            << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","value":-1})")                 << "\"value\" of gain is a whole number from 0 to 66";
    QTest::newRow("gain 30.5")          << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","value":30.5})")               << "\"value\" of gain is a whole number from 0 to 66";
    QTest::newRow("gain huge")          << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","value":1e300})")              << "\"value\" of gain is a whole number from 0 to 66";
    QTest::newRow("gain as text")       << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","value":"30"})")               << "\"value\" of gain is a whole number from 0 to 66";
    QTest::newRow("gain as bool")       << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","value":true})")               << "\"value\" of gain is a whole number from 0 to 66";
    // A set needs either a value or a step, and a set with neither is refused.
    QTest::newRow("no value")           << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain"})")                            << "a set request has either \"value\" or \"step\"";
    QTest::newRow("limit 19")           << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"limit","value":19})")                << "\"value\" of limit is a whole number from 0 to 18";
    // Switch settings accept only JSON booleans here, so 1 and "on" are refused, though the HTTP
    // text form uses on and off.
    QTest::newRow("limiter as 1")       << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"limiter","value":1})")               << "\"value\" of limiter is true or false";
    QTest::newRow("pad as text")        << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"pad","value":"on"})")                << "\"value\" of pad is true or false";
    // Phantom power needs allowPhantom true in either direction: turning it off is guarded as much
    // as turning it on. An allowPhantom that is not a boolean gets its own message.
    QTest::newRow("phantom unguarded")  << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"phantom","value":true})")             << "changing phantom power needs \"allowPhantom\": true";
    QTest::newRow("phantom off too")    << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"phantom","value":false})")            << "changing phantom power needs \"allowPhantom\": true";
    QTest::newRow("phantom not allowed")<< QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"phantom","value":true,"allowPhantom":false})") << "changing phantom power needs \"allowPhantom\": true";
    QTest::newRow("allowPhantom text")  << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"phantom","value":true,"allowPhantom":"yes"})") << "\"allowPhantom\" is true or false";
    QTest::newRow("auth without token") << QByteArray(R"({"type":"auth"})")                                                                        << "\"token\" is a text";
    QTest::newRow("auth token number")  << QByteArray(R"({"type":"auth","token":1234})")                                                           << "\"token\" is a text";
    // A name request takes exactly one channel, so the * form that set accepts is refused here.
    QTest::newRow("name all channels")  << QByteArray(R"({"type":"name","amplifier":"3","channel":"*","name":"x"})")                              << "\"channel\" is a whole number from 1 to 4";
    QTest::newRow("name not text")      << QByteArray(R"({"type":"name","amplifier":"3","channel":1,"name":null})")                                << "\"name\" is a text";
    // undo's entry counts from 1 and history's after counts from 0, and both must be JSON numbers.
    QTest::newRow("undo entry 0")       << QByteArray(R"({"type":"undo","entry":0})")                                                              << "\"entry\" is a whole number from 1";
    QTest::newRow("history after text") << QByteArray(R"({"type":"history","after":"5"})")                                                        << "\"after\" is a whole number from 0";
    QTest::newRow("ping with extra")    << QByteArray(R"({"type":"ping","value":1})")                                                              << "a ping request has no field \"value\"";
    // An empty key is still a field name and is reported as such. It comes before value in the
    // text and is the one named.
    QTest::newRow("field named \"\"")   << QByteArray(R"({"type":"ping","":1,"value":1})")                                                         << "a ping request has no field \"\"";
    // clang-format on
}

void TestWebCodec::refusesWebSocketRequests() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);

    const WebRequest request = parseWebRequest(text, rack);
    QCOMPARE(request.kind, WebRequest::Kind::Invalid);
    // On a mismatch, QVERIFY2 prints the actual error.
    QVERIFY2(request.error.startsWith(error), qPrintable(request.error));
}

void TestWebCodec::keepsTheIdOfARefusedRequest() {
    // The page pairs the error with the control that asked, so a refusal after the id was read carries it.
    const WebRequest request =
        parseWebRequest(R"({"type":"set","id":41,"amplifier":"3","channel":9,"setting":"gain","value":1})", rack);
    // Channel 9 is out of range, so parsing fails after the id 41 has been read, and that id must
    // still be returned.
    QCOMPARE(request.kind, WebRequest::Kind::Invalid);
    QCOMPARE(request.id, QJsonValue(41));
}

void TestWebCodec::refusesAnOversizedRequestUnread() {
    // Apart from its size this is a well-formed ping whose id is a text. An id string of
    // maxWebRequestBytes characters plus the wrapping takes it past the limit.
    QByteArray text = R"({"type":"ping","id":")";
    text += QByteArray(maxWebRequestBytes, 'x') + R"("})";
    const WebRequest request = parseWebRequest(text, rack);
    QCOMPARE(request.kind, WebRequest::Kind::Invalid);
    // The error must equal the size message exactly, so the size refusal comes before any other
    // reading of the text.
    QCOMPARE(request.error, QStringLiteral("a request is at most 4096 bytes"));
    // The HTTP change parser applies the same limit with the same message.
    QCOMPARE(parseHttpChange(text).error, QStringLiteral("a request is at most 4096 bytes"));
}

// Rows cover the channel forms of set, relative steps and the links request. An empty error column
// marks success, and a failing row only checks that the request is Invalid.
void TestWebCodec::readsChannelsAndLinks_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<QList<QList<int>>>("links");
    QTest::addColumn<QString>("error");

    using Links = QList<QList<int>>;
    const QString linksForm = QStringLiteral("\"links\" is a list of channel groups");
    // clang-format off
    QTest::newRow("one channel")        << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","value":1})")      << QList<int>{2}          << Links{}         << QString();
    // * selects all four channels, listed 1 to 4, and no other word such as all is accepted.
    QTest::newRow("all channels")       << QByteArray(R"({"type":"set","amplifier":"3","channel":"*","setting":"pad","value":true})")  << QList<int>{1, 2, 3, 4} << Links{}         << QString();
    QTest::newRow("channel \"all\"")    << QByteArray(R"({"type":"set","amplifier":"3","channel":"all","setting":"pad","value":true})") << QList<int>{}           << Links{}         << "\"channel\" is a whole number from 1 to 4, or \"*\" for all four";
    // A step is a signed change given instead of a value, and it sets request.step. The command
    // value then holds the step, -3 here.
    QTest::newRow("step")               << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","step":-3})")      << QList<int>{2}          << Links{}         << QString();
    QTest::newRow("step, all")          << QByteArray(R"({"type":"set","amplifier":"3","channel":"*","setting":"limit","step":18})")   << QList<int>{1, 2, 3, 4} << Links{}         << QString();
    // value and step together are refused, just as neither is.
    QTest::newRow("step and value")     << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","step":1,"value":3})") << QList<int>{}       << Links{}         << "a set request has either \"value\" or \"step\"";
    // A step is a whole number from -66 to 66 other than 0. The 1.5 row only needs to match a
    // shorter prefix of the message.
    QTest::newRow("step 0")             << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","step":0})")       << QList<int>{}           << Links{}         << "\"step\" is a whole number from -66 to 66, not 0";
    QTest::newRow("step 67")            << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","step":67})")      << QList<int>{}           << Links{}         << "\"step\" is a whole number from -66 to 66, not 0";
    QTest::newRow("step 1.5")           << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"gain","step":1.5})")     << QList<int>{}           << Links{}         << "\"step\" is a whole number";
    // Steps only apply to gain and limit, so a switch such as pad takes none.
    QTest::newRow("step of a switch")   << QByteArray(R"({"type":"set","amplifier":"3","channel":2,"setting":"pad","step":1})")        << QList<int>{}           << Links{}         << "\"step\" is for gain and limit only";
    // links is a list of channel groups, each a list of channel numbers. An empty list is accepted
    // and gives no groups.
    QTest::newRow("links pairs")        << QByteArray(R"({"type":"links","id":8,"amplifier":"3","links":[[1,2],[3,4]]})")              << QList<int>{}           << Links{{1, 2}, {3, 4}} << QString();
    QTest::newRow("links none")         << QByteArray(R"({"type":"links","amplifier":"3","links":[]})")                                << QList<int>{}           << Links{}         << QString();
    QTest::newRow("links, middle pair") << QByteArray(R"({"type":"links","amplifier":"3","links":[[2,3]]})")                           << QList<int>{}           << Links{{2, 3}}   << QString();
    // A channel outside 1 to 4, a flat list, a text and a missing links field all get the same
    // message.
    QTest::newRow("links, channel 5")   << QByteArray(R"({"type":"links","amplifier":"3","links":[[4,5]]})")                           << QList<int>{}           << Links{}         << linksForm;
    QTest::newRow("links, flat")        << QByteArray(R"({"type":"links","amplifier":"3","links":[1,2]})")                             << QList<int>{}           << Links{}         << linksForm;
    QTest::newRow("links, text")        << QByteArray(R"({"type":"links","amplifier":"3","links":"1-2"})")                             << QList<int>{}           << Links{}         << linksForm;
    QTest::newRow("links, missing")     << QByteArray(R"({"type":"links","amplifier":"3"})")                                           << QList<int>{}           << Links{}         << linksForm;
    QTest::newRow("links, no amp")      << QByteArray(R"({"type":"links","amplifier":"foyer","links":[]})")                            << QList<int>{}           << Links{}         << "no amplifier named \"foyer\"";
    // Like retry, links takes no channel field.
    QTest::newRow("links, channel")     << QByteArray(R"({"type":"links","amplifier":"3","channel":1,"links":[]})")                    << QList<int>{}           << Links{}         << "a links request has no field \"channel\"";
    // clang-format on
}

void TestWebCodec::readsChannelsAndLinks() {
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, channels);
    QFETCH(QList<QList<int>>, links);
    QFETCH(QString, error);

    const WebRequest request = parseWebRequest(text, rack);
    // An empty expected error makes startsWith pass whatever the text is, so success rows rely on
    // the field checks below.
    QVERIFY2(request.error.startsWith(error), qPrintable(request.error));
    if (!error.isEmpty()) {
        QCOMPARE(request.kind, WebRequest::Kind::Invalid);
        return;
    }
    // Every accepted row names amplifier "3", which is index 2 in rack.
    QCOMPARE(request.amplifier, 2);
    QCOMPARE(request.channels, channels);
    QCOMPARE(request.links, links);
    if (request.kind == WebRequest::Kind::Set) {
        // The command carries the first listed channel, which with * is 1.
        QCOMPARE(request.command.channel, channels.first());
        // request.step must be set exactly when the text has a step field. The step rows use -3
        // and 18, so the text decides which value to expect.
        QCOMPARE(request.step, text.contains("\"step\""));
        if (request.step)
            QCOMPARE(request.command.value, text.contains("-3") ? -3 : 18);
    } else
        QCOMPARE(request.kind, WebRequest::Kind::Links);
}

// The HTTP links body is an object holding only links, in the same group form as the WebSocket
// links request, but with its own wording for errors.
void TestWebCodec::readsHttpLinks_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QList<int>>>("links");
    QTest::addColumn<QString>("error");

    using Links = QList<QList<int>>;
    // clang-format off
    QTest::newRow("pair")          << QByteArray(R"({"links":[[1,2]]})")                  << Links{{1, 2}} << QString();
    QTest::newRow("none")          << QByteArray(R"({"links":[]})")                       << Links{}       << QString();
    QTest::newRow("not JSON")      << QByteArray(R"({"links":[[1,2])")                    << Links{}       << "not JSON";
    QTest::newRow("a list")        << QByteArray(R"([[1,2]])")                            << Links{}       << "links are a JSON object";
    QTest::newRow("unknown field") << QByteArray(R"({"links":[],"set":["gain1=1"]})")     << Links{}       << "a links request has no field \"set\"";
    QTest::newRow("field twice")   << QByteArray(R"({"links":[],"links":[[1,2]]})")       << Links{}       << "the field \"links\" is given twice";
    QTest::newRow("channel 1.5")   << QByteArray(R"({"links":[[1.5,2]]})")                << Links{}       << "\"links\" is a list of channel groups";
    // Five groups, with one channel repeated, are refused with the list-of-groups message.
    QTest::newRow("five groups")   << QByteArray(R"({"links":[[1],[2],[3],[4],[1]]})")    << Links{}       << "\"links\" is a list of channel groups";
    // clang-format on
}

void TestWebCodec::readsHttpLinks() {
    QFETCH(QByteArray, body);
    QFETCH(QList<QList<int>>, links);
    QFETCH(QString, error);

    const HttpLinks parsed = parseHttpLinks(body);
    QVERIFY2(parsed.error.startsWith(error), qPrintable(parsed.error));
    // Since startsWith on an empty prefix always passes, the emptiness of both errors is also
    // compared, so a success row fails on an unexpected error.
    QCOMPARE(parsed.error.isEmpty(), error.isEmpty());
    QCOMPARE(parsed.links, links);
}

// The answer to a change sent to several channels carries the worst of their outcomes.
void TestWebCodec::ranksOutcomes() {
    // best lists the outcomes from best to worst. The loops visit every pair, equal ones included,
    // in both argument orders: 5 outcomes give 15 pairs and 30 calls. Each call must return the
    // later entry, so worseOutcome is symmetric and returns its argument when both are the same.
    const QList<WebOutcome> best{WebOutcome::Confirmed, WebOutcome::Superseded, WebOutcome::NotApplied,
                                 WebOutcome::Unanswered, WebOutcome::Refused};
    for (qsizetype better = 0; better < best.size(); ++better) {
        for (qsizetype worse = better; worse < best.size(); ++worse) {
            QCOMPARE(worseOutcome(best[better], best[worse]), best[worse]);
            QCOMPARE(worseOutcome(best[worse], best[better]), best[worse]);
        }
    }
}

// The HTTP change body holds set, a list of texts made of a row name, a channel and then =value,
// or +=/-= with a step. Each text becomes one command per channel, in list order.
void TestWebCodec::readsHttpChanges_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<SettingCommand>>("commands");

    using S = ChannelSetting;
    // clang-format off
    QTest::newRow("one gain")        << QByteArray(R"({"set":["gain2=40"]})")                                  << QList<SettingCommand>{{2, S::Gain, 40}};
    // Switches take on and off, which are read as 1 and 0.
    QTest::newRow("limit and pad")   << QByteArray(R"({"set":["limit4=18","pad1=on"]})")                       << QList<SettingCommand>{{4, S::Limit, 18}, {1, S::Pad, 1}};
    // * expands to four commands, channels 1 to 4 in order.
    QTest::newRow("all four")        << QByteArray(R"({"set":["limiter*=off"]})")                              << QList<SettingCommand>{{1, S::Limiter, 0}, {2, S::Limiter, 0}, {3, S::Limiter, 0}, {4, S::Limiter, 0}};
    // phantom needs allowPhantom true, as in the WebSocket form. An explicit false is accepted
    // when no phantom is set, as the next row shows.
    QTest::newRow("phantom allowed") << QByteArray(R"({"set":["filter3=on","phantom3=on"],"allowPhantom":true})") << QList<SettingCommand>{{3, S::Filter, 1}, {3, S::Phantom, 1}};
    QTest::newRow("gain 0")          << QByteArray(R"({"set":["gain1=0"],"allowPhantom":false})")              << QList<SettingCommand>{{1, S::Gain, 0}};
    // += and -= give signed values in the command: +=3 gives 3, and -=18 on all channels gives -18
    // four times.
    QTest::newRow("step up")         << QByteArray(R"({"set":["gain2+=3"]})")                                  << QList<SettingCommand>{{2, S::Gain, 3}};
    QTest::newRow("step down, all")  << QByteArray(R"({"set":["limit*-=18"]})")                                << QList<SettingCommand>{{1, S::Limit, -18}, {2, S::Limit, -18}, {3, S::Limit, -18}, {4, S::Limit, -18}};
    // clang-format on
}

void TestWebCodec::readsHttpChanges() {
    QFETCH(QByteArray, body);
    QFETCH(QList<SettingCommand>, commands);

    const HttpChange change = parseHttpChange(body);
    QCOMPARE(change.error, QString());
    QCOMPARE(change.commands, commands);
}

// Each row must be refused with an error starting with the given text, and with no commands at
// all.
void TestWebCodec::refusesHttpChanges_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    // clang-format off
    QTest::newRow("not JSON")          << QByteArray("gain2=40")                                          << "not JSON";
    QTest::newRow("a list")            << QByteArray(R"(["gain2=40"])")                                   << "a change is a JSON object";
    // set must be a list of 1 to 24 texts. A missing set, a text, an empty list and the too-many
    // row all get this message.
    QTest::newRow("no set")            << QByteArray(R"({})")                                             << "\"set\" is a list of 1 to 24 settings";
    QTest::newRow("set is text")       << QByteArray(R"({"set":"gain2=40"})")                             << "\"set\" is a list of 1 to 24 settings";
    QTest::newRow("empty set")         << QByteArray(R"({"set":[]})")                                     << "\"set\" is a list of 1 to 24 settings";
    QTest::newRow("setting a number")  << QByteArray(R"({"set":[40]})")                                   << "each setting is a text";
    QTest::newRow("unknown field")     << QByteArray(R"({"set":["gain2=40"],"force":true})")              << "a change has no field \"force\"";
    QTest::newRow("field named \"\"")   << QByteArray(R"({"set":["gain2=40"],"":true,"force":true})")      << "a change has no field \"\"";
    QTest::newRow("field twice")       << QByteArray(R"({"set":["phantom1=on"],"allowPhantom":false,"allowPhantom":true})") << "the field \"allowPhantom\" is given twice";
    QTest::newRow("set twice")         << QByteArray(R"({"set":["gain1=0"], "set":["gain1=66"]})")       << "the field \"set\" is given twice";
    // A text that does not fit the form is quoted whole: a missing =, channel 5 and the *=
    // operator fail at this stage. An unknown row name or a bad value get the row-specific
    // messages that follow.
    QTest::newRow("no equals")         << QByteArray(R"({"set":["gain2"]})")                              << "\"gain2\" is not a setting";
    QTest::newRow("channel 5")         << QByteArray(R"({"set":["gain5=1"]})")                            << "\"gain5=1\" is not a setting";
    QTest::newRow("unknown row")       << QByteArray(R"({"set":["volume1=3"]})")                          << "\"volume1=3\": no row volume";
    QTest::newRow("gain 67")           << QByteArray(R"({"set":["gain1=67"]})")                           << "\"gain1=67\": gain is a whole number from 0 to 66";
    // 07 is refused, so a leading zero does not read as 7.
    QTest::newRow("leading zero")      << QByteArray(R"({"set":["gain1=07"]})")                           << "\"gain1=07\": gain is a whole number from 0 to 66";
    QTest::newRow("limit 19")          << QByteArray(R"({"set":["limit1=19"]})")                          << "\"limit1=19\": limit is a whole number from 0 to 18";
    QTest::newRow("switch as 1")       << QByteArray(R"({"set":["pad1=1"]})")                             << "\"pad1=1\": pad is on or off";
    // A step size in the text is unsigned, 1 to 66 for gain and 1 to 18 for limit, with the
    // direction given by + or -. A sign after += is refused.
    QTest::newRow("step 0")            << QByteArray(R"({"set":["gain1+=0"]})")                           << "\"gain1+=0\": a step of gain is a whole number from 1 to 66";
    QTest::newRow("step 67")           << QByteArray(R"({"set":["gain1-=67"]})")                          << "\"gain1-=67\": a step of gain is a whole number from 1 to 66";
    QTest::newRow("limit step 19")     << QByteArray(R"({"set":["limit1+=19"]})")                         << "\"limit1+=19\": a step of limit is a whole number from 1 to 18";
    QTest::newRow("signed step")       << QByteArray(R"({"set":["gain1+=-3"]})")                          << "\"gain1+=-3\": a step of gain";
    QTest::newRow("switch step")       << QByteArray(R"({"set":["pad1+=1"]})")                            << "\"pad1+=1\": only gain and limit take steps";
    QTest::newRow("times")             << QByteArray(R"({"set":["gain1*=2"]})")                           << "\"gain1*=2\" is not a setting";
    // One bad text refuses the whole change, including the valid text before it, and the message
    // quotes the bad text.
    QTest::newRow("one bad of two")    << QByteArray(R"({"set":["gain1=30","gain2=99"]})")                << "\"gain2=99\": gain is a whole number";
    // phantom*=off is guarded by allowPhantom even when mixed with other settings.
    QTest::newRow("phantom unguarded") << QByteArray(R"({"set":["gain1=30","phantom*=off"]})")            << "changing phantom power needs \"allowPhantom\": true";
    QTest::newRow("allowPhantom text") << QByteArray(R"({"set":["phantom1=on"],"allowPhantom":"true"})")  << "\"allowPhantom\" is true or false";
    // The list holds more texts than the limit of 24 and gets the same message as an empty list.
    QTest::newRow("too many")          << QByteArray(R"({"set":["gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1","gain1=1"]})") << "\"set\" is a list of 1 to 24 settings";
    // clang-format on
}

void TestWebCodec::refusesHttpChanges() {
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    const HttpChange change = parseHttpChange(body);
    QVERIFY2(change.error.startsWith(error), qPrintable(change.error));
    // A refused change returns no commands, so nothing read before the error can be applied.
    QVERIFY(change.commands.isEmpty());
}

// settingText writes a command in the HTTP text form, and parseSettingText reads it back. Each row
// checks both directions for one row name, with switches written as on or off.
void TestWebCodec::settingTextsReadBack_data() {
    QTest::addColumn<SettingCommand>("command");
    QTest::addColumn<QString>("text");

    using S = ChannelSetting;
    // clang-format off
    QTest::newRow("gain")    << SettingCommand{2, S::Gain, 40}   << "gain2=40";
    QTest::newRow("limit")   << SettingCommand{4, S::Limit, 0}   << "limit4=0";
    QTest::newRow("limiter") << SettingCommand{1, S::Limiter, 1} << "limiter1=on";
    QTest::newRow("phantom") << SettingCommand{3, S::Phantom, 0} << "phantom3=off";
    QTest::newRow("pad")     << SettingCommand{1, S::Pad, 1}     << "pad1=on";
    QTest::newRow("filter")  << SettingCommand{4, S::Filter, 0}  << "filter4=off";
    // clang-format on
}

void TestWebCodec::settingTextsReadBack() {
    QFETCH(SettingCommand, command);
    QFETCH(QString, text);

    QCOMPARE(settingText(command), text);
    // Reading the text back must give exactly the one command, so the two directions are inverses
    // for these rows.
    QCOMPARE(parseSettingText(text).commands, QList<SettingCommand>{command});
}

void TestWebCodec::writesSettingsByRowAndChannel() {
    // settingsJson turns per-channel state into one array per row, indexed by channel.
    // distinctState makes every column differ, so a transposed row or a shifted channel would
    // show.
    const QJsonObject settings = settingsJson(distinctState());
    // There must be exactly the six rows and no extra keys.
    QCOMPARE(settings.keys().size(), 6);
    const auto row = [&](const char* name) {
        return settings.value(QLatin1String(name)).toArray();
    };
    QCOMPARE(row("gain"), (QJsonArray{12, 30, 0, 66}));
    QCOMPARE(row("limit"), (QJsonArray{18, 0, 9, 17}));
    QCOMPARE(row("limiter"), (QJsonArray{true, false, true, false}));
    QCOMPARE(row("phantom"), (QJsonArray{true, false, false, true}));
    QCOMPARE(row("pad"), (QJsonArray{false, true, true, false}));
    QCOMPARE(row("filter"), (QJsonArray{false, true, false, true}));
}

void TestWebCodec::writesTheRackAndEvents() {
    // Two views are given. The first is reached and up, with settings, two links and one channel
    // name. The second is down, never reached, retrying in 3000 ms and without settings. Fields
    // are filled in the order AmplifierView declares them.
    const QList<AmplifierView> amplifiers{
        {QStringLiteral("stage-left"),
         QStringLiteral("127.0.0.1:10001"),
         WebLinkState::Up,
         {},
         true,
         -1,
         distinctState(),
         false,
         {{1, 2}, {3, 4}},
         {"", "Kick In", "", ""}},
        {QStringLiteral("foyer"),
         QStringLiteral("10.0.0.9:10001"),
         WebLinkState::Down,
         QStringLiteral("connection refused"),
         false,
         3000,
         std::nullopt,
         false,
         {},
         {}},
    };
    // rackMessage takes a sequence number, the access level, the views and the page's maximum
    // step. rackJson builds the same object without serialising it, as the pageMaxStep check with
    // 5 shows.
    const QJsonObject rackMessageObject = parsed(rackMessage(41, WebAccess::Observe, amplifiers, 4));
    QCOMPARE(rackMessageObject.value("type"), QJsonValue("rack"));
    QCOMPARE(rackMessageObject.value("pageMaxStep"), QJsonValue(4));
    QCOMPARE(rackJson(41, amplifiers, 5).value("pageMaxStep"), QJsonValue(5));
    QCOMPARE(rackMessageObject.value("seq"), QJsonValue(41));
    // WebAccess::Observe is written as observe.
    QCOMPARE(rackMessageObject.value("access"), QJsonValue("observe"));
    const QJsonArray list = rackMessageObject.value("amplifiers").toArray();
    QCOMPARE(list.size(), 2);
    // A reached amplifier's settings are written exactly as settingsJson writes them.
    QCOMPARE(list[0].toObject().value("settings").toObject(), settingsJson(distinctState()));
    QCOMPARE(list[0].toObject().value("link").toObject().value("state"), QJsonValue("up"));
    QCOMPARE(list[0].toObject().value("names"), QJsonValue(QJsonArray{"", "Kick In", "", ""}));
    QCOMPARE(list[1].toObject().value("name"), QJsonValue("foyer"));
    QCOMPARE(list[1].toObject().value("address"), QJsonValue("10.0.0.9:10001"));
    QCOMPARE(list[1].toObject().value("link").toObject().value("state"), QJsonValue("down"));
    QCOMPARE(list[1].toObject().value("link").toObject().value("reason"), QJsonValue("connection refused"));
    QCOMPARE(list[1].toObject().value("link").toObject().value("reached"), QJsonValue(false));
    QCOMPARE(list[1].toObject().value("link").toObject().value("retryInMs"), QJsonValue(3000));
    QCOMPARE(list[0].toObject().value("link").toObject().value("reached"), QJsonValue(true));
    // A retry time of -1 is written as null, and a view without settings gets null settings.
    QVERIFY(list[0].toObject().value("link").toObject().value("retryInMs").isNull());
    QVERIFY(list[1].toObject().value("settings").isNull());
    QCOMPARE(list[0].toObject().value("links"), QJsonValue(QJsonArray{QJsonArray{1, 2}, QJsonArray{3, 4}}));
    // An amplifier with no links gets an empty array, not null.
    QCOMPARE(list[1].toObject().value("links"), QJsonValue(QJsonArray{}));

    // channelLinksMessage carries a seq, the amplifier name and the groups. linksMessage answers a
    // links request with its id instead of a seq.
    const QJsonObject links = parsed(channelLinksMessage(44, QStringLiteral("foyer"), {{1, 2, 3, 4}}));
    QCOMPARE(links.value("type"), QJsonValue("channelLinks"));
    QCOMPARE(links.value("seq"), QJsonValue(44));
    QCOMPARE(links.value("amplifier"), QJsonValue("foyer"));
    QCOMPARE(links.value("links"), QJsonValue(QJsonArray{QJsonArray{1, 2, 3, 4}}));
    const QJsonObject linksAnswer = parsed(linksMessage(8, QStringLiteral("foyer"), {}));
    QCOMPARE(linksAnswer.value("type"), QJsonValue("links"));
    QCOMPARE(linksAnswer.value("id"), QJsonValue(8));
    QCOMPARE(linksAnswer.value("links"), QJsonValue(QJsonArray{}));

    // linkMessage reports a link change on its own: seq, name, state, reason, whether the
    // amplifier was reached, and the retry time, where -1 again becomes null.
    const QJsonObject link = parsed(linkMessage(42, QStringLiteral("foyer"), WebLinkState::Updating, {}, true, -1));
    QCOMPARE(link.value("type"), QJsonValue("link"));
    QCOMPARE(link.value("seq"), QJsonValue(42));
    QCOMPARE(link.value("link").toObject().value("state"), QJsonValue("updating"));
    QCOMPARE(link.value("link").toObject().value("reached"), QJsonValue(true));
    QVERIFY(link.value("link").toObject().value("retryInMs").isNull());
    const QJsonObject retry = parsed(linkMessage(43, QStringLiteral("foyer"), WebLinkState::Down, {}, false, 8000));
    QCOMPARE(retry.value("link").toObject().value("reached"), QJsonValue(false));
    QCOMPARE(retry.value("link").toObject().value("retryInMs"), QJsonValue(8000));

    // changedWhileAwayMessage writes the last known state under lastKnown and the current state
    // under settings. The empty current state passed here must come out equal to a default
    // AmplifierState.
    const QJsonObject away = parsed(changedWhileAwayMessage(43, QStringLiteral("foyer"), distinctState(), {}));
    QCOMPARE(away.value("type"), QJsonValue("changedWhileAway"));
    QCOMPARE(away.value("seq"), QJsonValue(43));
    QCOMPARE(away.value("amplifier"), QJsonValue("foyer"));
    QCOMPARE(away.value("lastKnown").toObject(), settingsJson(distinctState()));
    QCOMPARE(away.value("settings").toObject(), settingsJson(AmplifierState{}));

    // resultMessage answers a request by id with its outcome, reason and the channels it covered.
    // The std::nullopt argument is not checked here.
    const QJsonObject result = parsed(resultMessage(7, QStringLiteral("foyer"), WebOutcome::Unanswered,
                                                    QStringLiteral("no answer within 2 s"), std::nullopt, {1, 2}));
    QCOMPARE(result.value("id"), QJsonValue(7));
    QCOMPARE(result.value("channels"), QJsonValue(QJsonArray{1, 2}));
    QCOMPARE(result.value("outcome"), QJsonValue("unanswered"));
    QCOMPARE(result.value("reason"), QJsonValue("no answer within 2 s"));

    // The error text contains quotes, and parsing the message back must give them unchanged, so
    // the writer escapes them in the JSON.
    const QJsonObject error = parsed(errorMessage(QJsonValue("a"), QStringLiteral("bad \"quote\"")));
    QCOMPARE(error.value("error"), QJsonValue("bad \"quote\""));
    QCOMPARE(error.value("id"), QJsonValue("a"));
}

// QTEST_GUILESS_MAIN builds a main that runs the tests under QCoreApplication, without a GUI. The
// moc include compiles the meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestWebCodec)
#include "tst_webcodec.moc"
