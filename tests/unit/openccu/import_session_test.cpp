/*
 * Runs whole import sessions against a scripted FakeCentral and compares both the outcome and the
 * calls that were sent. small_central fills the fake with good and odd entries, request builds the
 * input, import runs the session to its end and text_of turns the result into one string. The fake
 * records request bodies in order, and the tests replace, delay or break a reply by its request
 * number, counted from 1. Method list and login are requests 1 and 2, the inventory follows, and
 * the logout comes last, so a change in call order shifts the numbers used throughout.
 */
#include "openccu/openccu.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "openccu/fake_central.hpp"
#include "openccu/inventory.hpp"
#include "openccu/messages.hpp"

namespace tolven::openccu {
namespace {

using namespace std::chrono_literals;
using testing::FakeCentral;
using testing::parse;
using testing::run;

constexpr const char* kLogin = "Session.login";
constexpr const char* kLogout = "Session.logout";

// Mixes usable entries with ones the import must pass over, so the expected texts depend on nearly
// every entry here. kSummary and the selection tests have to change along with it.
void small_central(FakeCentral& c) {
    // OEQ01 appears twice: the later device name wins, yet the channel name from the first entry
    // is kept. 000A1 keeps its name though its channels are not a list, and the empty name of
    // 000B2 gives way to its address.
    c.details = parse(R"([
        {"address":"OEQ01","name":"Hall dimmer","channels":[{"address":"OEQ01:1","name":"Hall dimmer ch1"},"junk"]},
        {"address":"OEQ01","name":"Hall dimmer renamed"},
        {"address":"000A1","name":"Window","channels":{"address":"000A1:1","name":"not a list"}},
        {"address":"000B2","name":""},
        {"address":42,"name":"number address"},
        "junk"])");
    // Seven entries lead to three device list calls, for BidCos-RF, HmIP-RF and VirtualDevices.
    // The repeated name is asked once; the name with a blank, the long one and the number are not
    // asked at all.
    c.interfaces = parse(R"([{"name":"HmIP-RF"},{"name":"BidCos-RF"},{"name":"bad name"},{"name":"HmIP-RF"},
        {"name":"VirtualDevices"},{"name":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},5])");
    // The numeric id 5 becomes the text "5" and also stands in for its null name. For the repeated
    // 1234 the first name, "Night", is kept, and the entry "x" does not reach the summary.
    c.programs = parse(R"([{"id":"1234","name":"Night"},{"id":5,"name":null},{"id":"1234","name":"dup"},{"id":"x"}])");
    // Only OEQ01 comes through from this list. OEQ02 has no channels, OEQ03:1 has a colon in its
    // address although another entry names it as parent, and OEQ04 has a null type although it has
    // a channel.
    c.devices["BidCos-RF"] = parse(R"([
        {"ADDRESS":"OEQ01","TYPE":"HM-LC-Dim1T-Pl","PARENT":"","PARAMSETS":["MASTER"]},
        {"ADDRESS":"OEQ01:0","PARENT":"OEQ01","TYPE":"MAINTENANCE","PARAMSETS":["MASTER","VALUES"]},
        {"ADDRESS":"OEQ01:1","PARENT":"OEQ01","TYPE":"DIMMER","PARAMSETS":["VALUES"],"VERSION":7,"AES":false},
        {"ADDRESS":"OEQ01:2","PARENT":"OEQ01","TYPE":"LINKS","PARAMSETS":["MASTER","LINK"]},
        {"ADDRESS":"OEQ02","TYPE":"NO-CHANNELS"},
        {"ADDRESS":"OEQ03:1","TYPE":"COLON"},{"ADDRESS":"x","PARENT":"OEQ03:1"},
        {"ADDRESS":"OEQ04","TYPE":null},{"ADDRESS":"OEQ04:1","PARENT":"OEQ04"}])");
    // A null PARENT marks a device just as an empty one does. Of the two 000A1 devices the first
    // type is kept, and the numeric type 12.50 must come out as "12.50", with its last zero.
    c.devices["HmIP-RF"] = parse(R"([
        {"ADDRESS":"000A1","TYPE":"HmIP-SWDO","PARENT":null},
        {"ADDRESS":"000A1:1","PARENT":"000A1","TYPE":"CONTACT"},
        {"ADDRESS":"000A1","TYPE":"SECOND"},
        {"ADDRESS":"000B2","TYPE":12.50},
        {"ADDRESS":"000B2:1","PARENT":"000B2"}])");
    c.paramsets["OEQ01:0"] = parse(R"([{"ID":"UNREACH","TYPE":"BOOL","DEFAULT":false}])");
    // Numbers keep their spelling when they become text, so 1.00 stays "1.00". Lists of strings
    // stay lists, while SPECIAL, a list of objects, is missing from the expected description.
    c.paramsets["OEQ01:1"] = parse(
        R"([{"ID":"LEVEL","MIN":0.0,"MAX":1.00,"UNIT":"100%","FLAGS":1,"SPECIAL":[{"ID":"NOT_USED"}],"OPERATIONS":["r","w"]}])");
}

// Without a selection the import gives the summary; with one, even an empty one, it describes just
// what was chosen. The quote in the password makes the login body prove its JSON escaping.
records::OpenccuRequest request(std::optional<records::Selection> selection = std::nullopt) {
    return records::OpenccuRequest{"ccu.local", 80, "Admin", "pa\"ss", std::move(selection)};
}

Read<json::Value> import(FakeCentral& central, const records::OpenccuRequest& req,
                         std::chrono::steady_clock::duration limit = kInventoryLimit) {
    return run(ccu_import_session(central.client(), req, limit));
}

// Puts success and failure in one string, so a single comparison covers both and an unexpected
// error shows its message in the test output.
std::string text_of(const Read<json::Value>& got) { return got.ok() ? json::to_string(*got) : got.error(); }

// Devices follow the byte order of their interfaces, BidCos-RF before HmIP-RF, although the fake
// lists HmIP-RF first. VirtualDevices is asked too but adds no device.
const std::string kSummary =
    R"({"devices":[{"address":"OEQ01","interface":"BidCos-RF","name":"Hall dimmer renamed","type":"HM-LC-Dim1T-Pl"},)"
    R"({"address":"000A1","interface":"HmIP-RF","name":"Window","type":"HmIP-SWDO"},)"
    R"({"address":"000B2","interface":"HmIP-RF","name":"000B2","type":"12.50"}],)"
    R"("programs":[{"id":"1234","name":"Night"},{"id":"5","name":"5"}]})";

TEST(ImportSession, SummaryModeReadsEveryInterfaceInByteOrder) {
    FakeCentral central;
    small_central(central);
    EXPECT_EQ(text_of(import(central, request())), kSummary);
    // Whole bodies are compared, which fixes the ids, the key order and the session id carried by
    // the calls after the login.
    const std::vector<std::string> bodies = {
        R"({"id":1,"method":"system.listMethods","params":{},"version":"1.1"})",
        R"({"id":2,"method":"Session.login","params":{"password":"pa\"ss","username":"Admin"},"version":"1.1"})",
        R"({"id":3,"method":"Device.listAllDetail","params":{"_session_id_":"sess-1"},"version":"1.1"})",
        R"({"id":4,"method":"Interface.listInterfaces","params":{"_session_id_":"sess-1"},"version":"1.1"})",
        R"({"id":5,"method":"Program.getAll","params":{"_session_id_":"sess-1"},"version":"1.1"})",
        R"({"id":6,"method":"Interface.listDevices","params":{"_session_id_":"sess-1","interface":"BidCos-RF"},"version":"1.1"})",
        R"({"id":7,"method":"Interface.listDevices","params":{"_session_id_":"sess-1","interface":"HmIP-RF"},"version":"1.1"})",
        R"({"id":8,"method":"Interface.listDevices","params":{"_session_id_":"sess-1","interface":"VirtualDevices"},"version":"1.1"})",
        R"({"id":9,"method":"Session.logout","params":{"_session_id_":"sess-1"},"version":"1.1"})",
    };
    EXPECT_EQ(central.requests, bodies);
}

TEST(ImportSession, SelectionModeDescribesTheChosenDevices) {
    FakeCentral central;
    small_central(central);
    // The first list holds pairs of interface and device address, the second holds program ids.
    records::Selection selection{{{"BidCos-RF", "OEQ01"}}, {"5"}};
    // Channel OEQ01:2 does not list VALUES among its PARAMSETS, so its valuesDescription is empty
    // and no call is made for it. Channels without a name in the details get an empty one.
    EXPECT_EQ(text_of(import(central, request(selection))),
              R"({"devices":[{"channels":[)"
              R"({"description":{"ADDRESS":"OEQ01:0","PARAMSETS":["MASTER","VALUES"],"PARENT":"OEQ01","TYPE":"MAINTENANCE"},)"
              R"("name":"","valuesDescription":[{"DEFAULT":"false","ID":"UNREACH","TYPE":"BOOL"}]},)"
              R"({"description":{"ADDRESS":"OEQ01:1","AES":"false","PARAMSETS":["VALUES"],"PARENT":"OEQ01","TYPE":"DIMMER",)"
              R"("VERSION":"7"},"name":"Hall dimmer ch1","valuesDescription":[{"FLAGS":"1","ID":"LEVEL","MAX":"1.00",)"
              R"("MIN":"0.0","OPERATIONS":["r","w"],"UNIT":"100%"}]},)"
              R"({"description":{"ADDRESS":"OEQ01:2","PARAMSETS":["MASTER","LINK"],"PARENT":"OEQ01","TYPE":"LINKS"},)"
              R"("name":"","valuesDescription":[]}],)"
              R"("description":{"ADDRESS":"OEQ01","PARAMSETS":["MASTER"],"PARENT":"","TYPE":"HM-LC-Dim1T-Pl"},)"
              R"("interface":"BidCos-RF","name":"Hall dimmer renamed"}],"programs":[{"id":"5","name":"5"}]})");
    // Index 6 is the seventh request: five calls come before the single device list, since HmIP-RF
    // has nothing selected and is not asked.
    EXPECT_EQ(central.requests.at(6),
              R"({"id":7,"method":"Interface.getParamsetDescription","params":{"_session_id_":"sess-1",)"
              R"("address":"OEQ01:0","interface":"BidCos-RF","paramsetKey":"VALUES"},"version":"1.1"})");
    EXPECT_EQ(central.methods_called(),
              (std::vector<std::string>{"system.listMethods", kLogin, "Device.listAllDetail", "Interface.listInterfaces",
                                        "Program.getAll", "Interface.listDevices", "Interface.getParamsetDescription",
                                        "Interface.getParamsetDescription", kLogout}));
}

TEST(ImportSession, EmptySelectionAsksForNoDeviceList) {
    FakeCentral central;
    small_central(central);
    // An empty selection is not the same as none: details, interfaces and programs are still read,
    // but the result is empty.
    EXPECT_EQ(text_of(import(central, request(records::Selection{}))), R"({"devices":[],"programs":[]})");
    EXPECT_EQ(central.methods_called(),
              (std::vector<std::string>{"system.listMethods", kLogin, "Device.listAllDetail", "Interface.listInterfaces",
                                        "Program.getAll", kLogout}));
}

// One choice that cannot be found fails the whole import; the choices that do match are not
// returned on their own.
TEST(ImportSession, SelectionThatNoLongerMatchesIsACatalogChange) {
    const std::vector<records::Selection> cases = {
        {{{"BidCos-RF", "OEQ02"}}, {}},      // no channels
        {{{"BidCos-RF", "OEQ01:1"}}, {}},    // a channel, not a device
        {{{"HmIP-RF", "OEQ01"}}, {}},        // under another interface
        {{{"Gone-RF", "OEQ01"}}, {}},        // interface not listed
        {{{"BidCos-RF", "OEQ01"}}, {"77"}},  // program missing
        {{}, {"1234", "5", "6"}},
    };
    for (const auto& selection : cases) {
        // A new fake for each case starts the request record and its numbering afresh.
        FakeCentral central;
        small_central(central);
        EXPECT_EQ(text_of(import(central, request(selection))), kChanged);
        EXPECT_EQ(central.methods_called().back(), kLogout);
    }
}

TEST(ImportSession, ProgramListedTwiceCountsOnce) {
    FakeCentral central;
    small_central(central);
    EXPECT_EQ(text_of(import(central, request(records::Selection{{}, {"1234"}}))),
              R"({"devices":[],"programs":[{"id":"1234","name":"Night"}]})");
}

TEST(ImportSession, MethodListMustOfferEveryMethodByExactName) {
    struct Case {
        const char* methods;
        std::string_view message;
    };
    // The second case gives the names as plain strings instead of objects, and the third differs
    // only in the small s of "session.login". An object in place of the list and a null result
    // have messages of their own.
    const std::vector<Case> cases = {
        {"[]", kMissingMethods},
        {R"(["Session.login","Session.logout","Interface.listInterfaces","Interface.listDevices",
            "Device.listAllDetail","Program.getAll","Interface.getParamsetDescription"])", kMissingMethods},
        {R"([{"name":"session.login"},{"name":"Session.logout"},{"name":"Interface.listInterfaces"},
            {"name":"Interface.listDevices"},{"name":"Device.listAllDetail"},{"name":"Program.getAll"},
            {"name":"Interface.getParamsetDescription"}])", kMissingMethods},
        {"{}", kBadList},
        {"null", kMissingResult},
    };
    for (const auto& c : cases) {
        FakeCentral central;
        central.methods = parse(c.methods);
        EXPECT_EQ(text_of(import(central, request())), c.message) << c.methods;
        // The check comes before the login, so no password is sent and there is no session to
        // close.
        EXPECT_EQ(central.methods_called(), std::vector<std::string>{"system.listMethods"});
    }
    // Other entries are passed over; the system method itself is not required.
    FakeCentral central;
    json::Array methods = *testing::all_methods().as_array();
    methods.erase(methods.begin());
    // A bare string, a number and null stand among the proper entries, and none of them may spoil
    // the list.
    methods.insert(methods.begin(), {json::Value("Session.login"), json::Value(7), json::Value(nullptr)});
    central.methods = methods;
    EXPECT_EQ(text_of(import(central, request())), R"({"devices":[],"programs":[]})");
}

TEST(ImportSession, LoginMustYieldASessionOfOneTo256Bytes) {
    // The lengths 256 and 257 sit on either side of the upper bound, and "" and "x" on either side
    // of the lower one. The number 12 is refused because a session must be a string.
    const std::vector<std::pair<json::Value, bool>> cases = {
        {"", false}, {std::string(257, 's'), false}, {json::Value(json::Number{"12"}), false},
        {json::Array{}, false}, {std::string(256, 's'), true}, {"x", true},
    };
    for (const auto& [session, ok] : cases) {
        FakeCentral central;
        central.session = session;
        auto got = import(central, request());
        if (ok) {
            EXPECT_TRUE(got.ok());
            EXPECT_EQ(central.methods_called().back(), kLogout);
            // The logout must carry the session id uncut, even at 256 bytes.
            EXPECT_NE(central.requests.back().find(*session.as_string()), std::string::npos);
        } else {
            EXPECT_EQ(text_of(got), kBadSession);
            EXPECT_EQ(central.methods_called(), (std::vector<std::string>{"system.listMethods", kLogin}));
        }
    }
}

TEST(ImportSession, RefusedLoginSendsNoLogout) {
    for (const char* error : {R"({"code":501,"message":"invalid"})", R"({"code":400})"}) {
        FakeCentral central;
        // Request 2 is the login. An error with a message and one without lead to the same text.
        central.replies.insert_or_assign(2, FakeCentral::ok(std::string(R"({"version":"1.1","id":2,"error":)") + error + "}"));
        EXPECT_EQ(text_of(import(central, request())), kDenied);
        EXPECT_EQ(central.methods_called(), (std::vector<std::string>{"system.listMethods", kLogin}));
    }
}

TEST(ImportSession, EveryInventoryFailureIsFollowedByOneLogout) {
    struct Case {
        std::size_t request;  // the reply replaced
        Result<http::HttpReply, http::HttpError> reply;
        std::string_view message;
    };
    // Request 6 is the device list of BidCos-RF, the first interface asked. The cases cover an
    // error reply, a wrong type, a redirect, a transport failure and a null result.
    const std::vector<Case> cases = {
        {3, FakeCentral::ok(R"({"version":"1.1","id":3,"error":{"code":501}})"), kCallFailed},
        {4, FakeCentral::ok(R"({"version":"1.1","id":4,"result":{}})"), kBadList},
        {5, http::HttpReply{302, {}, ""}, kRedirected},
        {6, fail(http::HttpError{http::HttpErrorKind::TimedOut, 200, "body"}), kUnfinished},
        {6, FakeCentral::ok(R"({"version":"1.1","id":6,"result":null})"), kMissingResult},
    };
    for (const auto& c : cases) {
        FakeCentral central;
        small_central(central);
        central.replies.emplace(c.request, c.reply);
        EXPECT_EQ(text_of(import(central, request())), c.message);
        // The failed call is the last of the inventory: a failure at request 3 gives four
        // requests, the fourth being the logout. An ASSERT is used because the lines below read
        // the last request.
        ASSERT_EQ(central.requests.size(), c.request + 1);
        EXPECT_EQ(central.methods_called().back(), kLogout);
        // The comma ends the number, so id 7 cannot be mistaken for the start of 70.
        EXPECT_NE(central.requests.back().find("\"id\":" + std::to_string(c.request + 1) + ","), std::string::npos);
    }
}

TEST(ImportSession, AFailingLogoutChangesNothing) {
    FakeCentral central;
    small_central(central);
    // A full summary run over this fake makes eight calls, so request 9 is the logout.
    central.replies.emplace(9, http::HttpReply{500, {}, ""});
    EXPECT_EQ(text_of(import(central, request())), kSummary);
}

TEST(ImportSession, TimeLimitAbandonsTheCallInFlightThenLogsOut) {
    FakeCentral central;
    small_central(central);
    // Request 7 is the device list of HmIP-RF, held back ten times longer than the limit.
    central.delays[7] = 3s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of(import(central, request(), 300ms)), kTooSlow);
    // Less than the delay of three seconds, which shows that the slow reply was not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Seven calls and the logout; VirtualDevices is not asked once time has run out. The logout is
    // still sent although the limit has passed.
    ASSERT_EQ(central.requests.size(), 8u);
    EXPECT_EQ(central.requests.back(), R"({"id":8,"method":"Session.logout","params":{"_session_id_":"sess-1"},"version":"1.1"})");
}

TEST(ImportSession, AnInventoryReadyInTimeCounts) {
    FakeCentral central;
    small_central(central);
    central.delays[5] = 50ms;
    EXPECT_EQ(text_of(import(central, request(), 2s)), kSummary);
}

TEST(ImportTask, DetailsAreJudgedBeforeAnyNetworkUse) {
    // The program id given twice makes the selection invalid. The host is emptied as well, and the
    // answer shows that the selection is judged first.
    records::OpenccuRequest bad_selection = request(records::Selection{{}, {"1", "1"}});
    bad_selection.host = "";
    EXPECT_EQ(text_of(run(openccu_import_task(bad_selection))), kInvalidSelection);
    records::OpenccuRequest bad_host = request();
    bad_host.host = "ccu_1.local";
    EXPECT_EQ(text_of(run(openccu_import_task(bad_host))), kInvalidInput);
    // A literal answers itself without a look-up, and loopback is no private address.
    records::OpenccuRequest loopback = request();
    loopback.host = "127.0.0.1";
    EXPECT_EQ(text_of(run(openccu_import_task(loopback))), kNotPrivate);
    EXPECT_EQ(text_of(run(openccu_catalog_outcome(loopback))), kNotPrivate);
}

TEST(ImportSession, ABrokenInvariantInTheInventoryStillLogsOut) {
    FakeCentral central;
    small_central(central);
    // The fake throws at the interface list. The exception must still reach the caller, but only
    // after a logout as the fifth request.
    central.throw_at = 4;
    EXPECT_THROW(static_cast<void>(import(central, request())), std::logic_error);
    EXPECT_EQ(central.methods_called().back(), kLogout);
    EXPECT_EQ(central.requests.size(), 5u);
}

}  // namespace
}  // namespace tolven::openccu
