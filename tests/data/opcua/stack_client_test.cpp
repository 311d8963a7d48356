// The OPC UA stack against the node-opcua simulator: an independent server
// proves that the channel, the session and the services interoperate,
// secured and unsecured, with many callers, lost connections and restarts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "opcua/client.h"
#include "opcua/status_codes.h"
#include "stack_tcp_proxy.h"
#include "support/opcua_sim.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using opcua::Client;
using opcua::ClientConfig;
using opcua::NodeId;
using opcua::ReadValueId;
using opcua::TimestampsToReturn;

// Drives opcua::Client through connect, read, write, browse and close, and judges it from two
// sides: what the client returns, and what the simulator's log or the proxy in between recorded.
// The helpers turn node texts into requests, and readsInt16Within polls with readOne so that a
// test can wait out a reconnection. Each test starts a simulator of its own, because several of
// them configure, stop or kill it. The tests on lost connections keep one order: connect, prove
// that a read works, break the link, wait for evidence of the break, then read again and count
// sessions or requests.
constexpr uint16_t kCreateSession = 461;
// Both numbers are matched against what StackTcpProxy::requests() returns, so they can be counted
// only where the messages pass the proxy unencrypted.
constexpr uint16_t kActivateSession = 467;

// A text that does not parse is recorded as a failure, but the test goes on with a default NodeId:
// ASSERT macros cannot be used in a function that returns a value.
NodeId node(const std::string& text) {
  auto parsed = NodeId::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : NodeId();
}

ReadValueId valueOf(const std::string& text) { return ReadValueId{node(text), opcua::AttributeId::Value, {}, {}}; }

// Folds a failed service call into nullopt. A node the server refuses still gives a DataValue,
// with a bad status and perhaps no value, so callers must look at the value as well.
std::optional<opcua::DataValue> readOne(Client& client, const std::string& text) {
  auto values = client.read({valueOf(text)}, TimestampsToReturn::Both);
  if (!values.ok()) return std::nullopt;
  return values->at(0);
}

// Retries about every 200 ms until a read yields an Int16; a failed call and an answer of another
// type both count as "not yet". The time is checked before an attempt, not during it, so a read
// that blocks can run past the timeout, and a timeout of zero makes no attempt.
bool readsInt16Within(Client& client, std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    auto v = readOne(client, "ns=2;s=Values.Int16");
    if (v && v->value.get<int16_t>()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// Sets the URL and leaves the other members at their defaults. The secured tests also start from
// this and then put policy, certificates and login on top.
ClientConfig unsecured(const std::string& url) {
  ClientConfig config;
  config.endpointUrl = url;
  return config;
}

opcua::WriteValue writeOf(const std::string& text, opcua::Variant value) {
  opcua::WriteValue w{node(text), opcua::AttributeId::Value, {}, {}};
  // A DataValue records the presence of its value separately from the value itself, so the flag
  // has to be set together with the Variant.
  w.value.hasValue = true;
  w.value.value = std::move(value);
  return w;
}

// The order of the steps matters: the batch and the threaded reads expect the served -12345 in
// Values.Int16, which the later write replaces with -7.
TEST(StackClientTest, UnsecuredSessionReadsWritesAndBrowses) {
  OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  Client client(unsecured(sim.endpointUrl()));
  // connect() returns an Error that is true on failure, so ASSERT_FALSE here means that the
  // connection stands.
  ASSERT_FALSE(client.connect()) << sim.stderrTail();

  auto namespaces = client.namespaceArray();
  // An ASSERT, since the next lines index entries 1 and 2. Those positions are the ns=1 and ns=2
  // in the node texts below.
  ASSERT_GE(namespaces.size(), 3u);
  EXPECT_EQ(namespaces[1], "urn:velmora:control-system-sim");
  EXPECT_EQ(namespaces[2], "urn:velmora:sim:values");
  EXPECT_EQ(client.operationLimits().maxNodesPerRead, 1000u);
  EXPECT_EQ(client.operationLimits().maxNodesPerBrowse, 1000u);

  // One batch of several types, a missing node in the middle, results in order.
  auto values = client.read({valueOf("ns=2;s=Values.Int16"), valueOf("ns=2;s=NoSuchNode"),
                             valueOf("ns=2;s=Values.String"), valueOf("ns=2;s=Values.Int32Matrix")},
                            TimestampsToReturn::Both);
  ASSERT_TRUE(values.ok()) << values.error().message();
  ASSERT_EQ(values->size(), 4u);
  ASSERT_NE((*values)[0].value.get<int16_t>(), nullptr);
  EXPECT_EQ(*(*values)[0].value.get<int16_t>(), -12345);
  // The unknown node spoils its own slot and not the call: values.ok() holds, and the results
  // behind it keep the positions of their requests.
  EXPECT_EQ((*values)[1].status.code, opcua::status::BadNodeIdUnknown);
  EXPECT_EQ(*(*values)[2].value.get<std::string>(), "Grüße, Velmora");
  EXPECT_EQ((*values)[3].value.dimensions(), (std::vector<int32_t>{2, 3}));

  // 50 reads from 8 threads at once, each answered to its own caller.
  struct Expect {
    const char* node;
    int64_t value;
  };
  // The four values differ, so an answer handed to the wrong caller shows up as a wrong number.
  // Read i asks for entry i % 4, which makes neighbouring reads ask for different nodes.
  const Expect expects[] = {{"ns=2;s=Values.Int16", -12345},
                            {"ns=2;s=Values.UInt16", 54321},
                            {"ns=2;s=Values.Int32", -123456789},
                            {"ns=2;s=Values.Byte", 200}};
  std::atomic<int> right{0};
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The shared counter gives out each index from 0 to 49 once. Every thread stops at its first
      // index of 50 or more, so the counter ends at 58. A failed read is not repeated, and the
      // total then stays below 50.
      for (int i = next++; i < 50; i = next++) {
        const Expect& e = expects[i % 4];
        auto v = readOne(client, e.node);
        if (!v) continue;
        int64_t got = 0;
        // The visitor must compile for all alternatives of the variant, hence the if constexpr. A
        // value that is not an integer leaves got at 0, which matches none of the expected
        // numbers.
        std::visit(
            [&](const auto& x) {
              if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) got = static_cast<int64_t>(x);
            },
            v->value.scalarValue());
        if (got == e.value) ++right;
      }
    });
  }
  // The threads use client and the counters by reference, so they must end before the total is
  // read and before these locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 50);

  // Writes keep their types; a refused write is a status, not an error.
  auto written =
      client.write({writeOf("ns=2;s=Values.Int16", opcua::Variant::scalar(int16_t{-7})),
                    writeOf("ns=2;s=Values.UInt16", opcua::Variant::scalar(uint16_t{7})),
                    writeOf("ns=1;s=ApiFeeding.GetApiData.requestStatus", opcua::Variant::scalar(int16_t{10})),
                    writeOf("ns=2;s=Values.ReadOnly", opcua::Variant::scalar(int16_t{1}))});
  // ok() speaks for the call as a whole; the four statuses behind it follow the order of the
  // writes, two accepted and two refused.
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_TRUE((*written)[0].isGood());
  EXPECT_TRUE((*written)[1].isGood());
  EXPECT_EQ((*written)[2].code, opcua::status::BadTypeMismatch);
  EXPECT_EQ((*written)[3].code, opcua::status::BadNotWritable);
  auto writes = sim.writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].type, "Int16");
  EXPECT_EQ(writes[1].type, "UInt16");
  EXPECT_EQ(*readOne(client, "ns=2;s=Values.Int16")->value.get<int16_t>(), -7);

  // The 1,500-child folder comes in two pages.
  opcua::BrowseDescription big{node("ns=1;s=BrowseTests.Big"), opcua::BrowseDirection::Forward, NodeId(0, 35)};
  auto first = client.browse({big});
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].references.size(), 1000u);
  // A continuation point that is not empty says that more references remain, and browseNext needs
  // it to go on. 1000 here and 500 there make up the 1500 children, and the empty point on the
  // second page ends the listing.
  ASSERT_FALSE((*first)[0].continuationPoint.data.empty());
  auto second = client.browseNext({(*first)[0].continuationPoint});
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ((*second)[0].references.size(), 500u);
  EXPECT_TRUE((*second)[0].continuationPoint.data.empty());
  EXPECT_EQ((*second)[0].references.back().browseName.name, "Item1500");

  client.close();
  // After close() a read must come back with an error status; it must neither succeed nor bring
  // the connection up again.
  auto after = client.read({valueOf("ns=2;s=Values.Int16")}, TimestampsToReturn::Both);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().status(), opcua::status::BadServerNotConnected);
}

// A client certificate and key made with the openssl tool.
struct ClientIdentity {
  // DER bytes. An empty vector means that the identity could not be made, which is what callers
  // test for.
  std::vector<uint8_t> certificate;
  std::string keyPem;
};

// Loads both files into memory before the directory is deleted, so nothing on disk is needed
// later. If the directory or the openssl run fails, the identity stays empty instead of raising an
// error.
ClientIdentity makeClientIdentity() {
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char dir[] = "/tmp/velmora-stack-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  std::string d = dir;
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/key.pem -outform DER -out " + d +
      "/cert.der -days 2 -subj /CN=stack-test -addext subjectAltName=URI:urn:velmora:stack-test,DNS:localhost"
      " -addext keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"
      " -addext extendedKeyUsage=clientAuth 2>/dev/null";
  ClientIdentity id;
  // openssl's own messages are discarded by the command, so the exit status alone decides whether
  // the files are read.
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream cert(d + "/cert.der", std::ios::binary);
    id.certificate.assign(std::istreambuf_iterator<char>(cert), {});
    std::ifstream key(d + "/key.pem");
    id.keyPem.assign(std::istreambuf_iterator<char>(key), {});
  }
  std::system(("rm -rf " + d).c_str());
  return id;
}

TEST(StackClientTest, SecuredSessionsWithUserNameLoginAndTokenRenewal) {
  OpcuaSimOptions options;
  options.secure = true;
  options.users = {{"operator", "s3cret"}};
  // Short enough for renewals to fall inside the test: at one every 3 s, the 7 s sleep below spans
  // those at about 3 s and 6 s and outlasts the first token's 4 s.
  options.tokenLifetimeMs = 4000;
  OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  ClientIdentity id = makeClientIdentity();
  ASSERT_FALSE(id.certificate.empty()) << "openssl failed";

  // Discovery needs no session. It supplies the server certificate and the login policy that the
  // configurations below must carry.
  auto endpoints = opcua::getEndpoints(sim.endpointUrl());
  ASSERT_TRUE(endpoints.ok()) << endpoints.error().message();
  for (auto mode : {opcua::MessageSecurityMode::SignAndEncrypt, opcua::MessageSecurityMode::Sign}) {
    SCOPED_TRACE(std::string(opcua::messageSecurityModeName(mode)));
    // Policy and mode must both match, because a server can offer one policy in several modes,
    // each as an endpoint of its own.
    auto endpoint = std::find_if(endpoints->begin(), endpoints->end(), [&](const auto& e) {
      return e.securityPolicyUri == opcua::kSecurityPolicyBasic256Sha256Uri && e.securityMode == mode;
    });
    ASSERT_NE(endpoint, endpoints->end());
    auto user = std::find_if(endpoint->userIdentityTokens.begin(), endpoint->userIdentityTokens.end(),
                             [](const auto& p) { return p.tokenType == opcua::UserTokenType::UserName; });
    ASSERT_NE(user, endpoint->userIdentityTokens.end());

    ClientConfig config = unsecured(sim.endpointUrl());
    config.securityPolicyUri = opcua::kSecurityPolicyBasic256Sha256Uri;
    config.securityMode = mode;
    config.clientCertificate = id.certificate;
    config.clientPrivateKeyPem = id.keyPem;
    config.serverCertificate = endpoint->serverCertificate;
    config.identity.kind = opcua::Identity::Kind::UserName;
    // The policy ID is the server's own label for a way to log in, so it is copied from the chosen
    // endpoint and not written out here.
    config.identity.policyId = user->policyId;
    config.identity.tokenSecurityPolicyUri = user->securityPolicyUri;
    config.identity.userName = "operator";
    config.identity.password = "wrong";
    Client refused(config);
    opcua::Error err = refused.connect();
    ASSERT_TRUE(err) << "a wrong password is refused";
    EXPECT_NE(err.message().find("StatusBad"), std::string::npos) << err.message();

    config.identity.password = "s3cret";
    Client client(config);
    ASSERT_FALSE(client.connect()) << sim.stderrTail();
    EXPECT_TRUE(readsInt16Within(client, 10s));
    if (mode == opcua::MessageSecurityMode::SignAndEncrypt) {
      // Two renewals (every 3 s) later the channel still carries requests.
      std::this_thread::sleep_for(7s);
      // A window of 1 s, unlike the 10 s above: the channel must be in working order already, not
      // on its way back.
      EXPECT_TRUE(readsInt16Within(client, 1s)) << sim.stderrTail();
      EXPECT_TRUE(client.connected());
    }
  }
}

TEST(StackClientTest, ReactivatesItsSessionOnANewConnection) {
  OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  // Locals are destroyed in reverse order, so the client goes first, then the proxy, then the
  // simulator, and neither end of the link vanishes under a running client.
  StackTcpProxy proxy(sim.port());
  ClientConfig config = unsecured(proxy.url());
  config.reconnectInterval = 500ms;
  Client client(config);
  ASSERT_FALSE(client.connect());
  ASSERT_TRUE(readsInt16Within(client, 10s));

  proxy.cut();
  // cut() merely raises a flag, which the proxy's loop may see up to 50 ms later. A read made at
  // once could still travel over the old connection, so the test waits for the second one first.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (proxy.connections() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(readsInt16Within(client, 60s));
  auto requests = proxy.requests();
  // The proxy's list runs on across connections, so a count of 1 covers both of them. Activations
  // are "at least 2", one per connection, which leaves room for a repeated attempt.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), kCreateSession), 1)
      << "the new connection re-activated the session it had";
  EXPECT_GE(std::count(requests.begin(), requests.end(), kActivateSession), 2);
}

// The sessions the simulator logged: how many it created, how many are still
// open, and the most it held at any one time.
struct SessionCount {
  size_t created = 0;
  size_t open = 0;
  // Tells a replacement from a re-activation: a second session opened while the first is still
  // held raises this to 2, even if one of them is closed afterwards.
  size_t most = 0;
};

// Replays the log from its start with a set of open session IDs. For example, created A, created
// B, closed A gives created 2, open 1 and most 2.
SessionCount countSessions(const OpcuaSim& sim) {
  SessionCount n;
  std::set<std::string> open;
  for (const auto& e : sim.logEntries()) {
    if (e.value("service", "") != "Session") continue;
    const std::string event = e.value("event", "");
    if (event == "created") {
      open.insert(e.value("session", ""));
      ++n.created;
    } else if (event == "closed") {
      open.erase(e.value("session", ""));
    }
    n.most = std::max(n.most, open.size());
  }
  n.open = open.size();
  return n;
}

// Takes the whole log so that it can be passed to waitForLog as it is. An entry logged before the
// wait began counts too.
bool namespaceReadFailed(const std::vector<nlohmann::json>& log) {
  return std::any_of(log.begin(), log.end(),
                     [](const auto& e) { return e.value("event", "") == "namespace read failed"; });
}

// A Basic256Sha256 SignAndEncrypt session with the user-name login, to `url`.
ClientConfig securedConfig(const std::string& url, const OpcuaSim& sim, const ClientIdentity& id) {
  ClientConfig config = unsecured(url);
  // Asks the simulator itself and not `url`, so that discovery does not pass through a proxy and
  // add to its connections.
  auto endpoints = opcua::getEndpoints(sim.endpointUrl());
  EXPECT_TRUE(endpoints.ok()) << endpoints.error().message();
  if (!endpoints.ok()) return config;
  for (const auto& e : *endpoints) {
    if (e.securityPolicyUri != opcua::kSecurityPolicyBasic256Sha256Uri ||
        e.securityMode != opcua::MessageSecurityMode::SignAndEncrypt) {
      continue;
    }
    config.securityPolicyUri = e.securityPolicyUri;
    config.securityMode = e.securityMode;
    config.serverCertificate = e.serverCertificate;
    for (const auto& p : e.userIdentityTokens) {
      if (p.tokenType != opcua::UserTokenType::UserName) continue;
      config.identity.policyId = p.policyId;
      config.identity.tokenSecurityPolicyUri = p.securityPolicyUri;
      // Leaves the loop over the login policies, so the first user-name policy of the endpoint is
      // taken.
      break;
    }
  }
  config.clientCertificate = id.certificate;
  config.clientPrivateKeyPem = id.keyPem;
  config.identity.kind = opcua::Identity::Kind::UserName;
  config.identity.userName = "operator";
  config.identity.password = "s3cret";
  return config;
}

// The namespace read after the session's re-activation on a new connection
// fails once. The next try re-activates the same session, signing the
// server's newest nonce (a stale one is refused under Basic256Sha256, which
// would cost a second session).
TEST(StackClientTest, AFailedNamespaceReadAfterReactivationKeepsOneSession) {
  OpcuaSimOptions options;
  options.secure = true;
  options.users = {{"operator", "s3cret"}};
  // The first activation belongs to connect(), the second to the reconnection after the cut, and
  // it is the namespace read after that second one that has to fail.
  options.extraArgs = {"--fail-namespace-read-after-activation", "2"};
  OpcuaSim sim(options);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  ClientIdentity id = makeClientIdentity();
  ASSERT_FALSE(id.certificate.empty()) << "openssl failed";
  StackTcpProxy proxy(sim.port());
  ClientConfig config = securedConfig(proxy.url(), sim, id);
  config.reconnectInterval = 500ms;
  Client client(config);
  ASSERT_FALSE(client.connect()) << sim.stderrTail();
  ASSERT_TRUE(readsInt16Within(client, 10s));

  proxy.cut();
  // Waiting for the logged failure first proves that the reconnection was under way. Without it
  // the read could succeed too early and the sessions be counted before anything had happened.
  ASSERT_TRUE(sim.waitForLog(namespaceReadFailed, 60s)) << sim.stderrTail();
  ASSERT_TRUE(readsInt16Within(client, 60s)) << sim.stderrTail();
  SessionCount n = countSessions(sim);
  EXPECT_EQ(n.created, 1u) << "the session was re-activated, not replaced";
  EXPECT_EQ(n.most, 1u);

  client.close();
  // The predicate ignores the log it is given and counts afresh. It holds once the closing of the
  // session has reached the server's log.
  EXPECT_TRUE(sim.waitForLog([&](const auto&) { return countSessions(sim).open == 0; }, 10s));
}

// The server restarted, so the re-connection creates a new session; the
// namespace read right after its activation fails. The next try re-activates
// that new session instead of leaving it behind for another one.
TEST(StackClientTest, AFailedNamespaceReadOnANewSessionAfterARestartKeepsOneSession) {
  // Held by pointer so that this server can be stopped in mid-test while the client lives on.
  auto first = std::make_unique<OpcuaSim>();
  ASSERT_TRUE(first->start()) << first->lastError();
  ClientConfig config = unsecured(first->endpointUrl());
  config.reconnectInterval = 500ms;
  Client client(config);
  ASSERT_FALSE(client.connect());
  ASSERT_TRUE(readsInt16Within(client, 10s));

  OpcuaSimOptions options;
  // The client keeps the URL it was given, so the new server must listen on the same port, read
  // here before the old one is destroyed.
  options.port = first->port();
  // The new process has seen no activation yet, so the client's first one there is number 1.
  options.extraArgs = {"--fail-namespace-read-after-activation", "1"};
  first.reset();  // stops it
  OpcuaSim restarted(options);
  ASSERT_TRUE(restarted.start()) << restarted.lastError();
  ASSERT_TRUE(restarted.waitForLog(namespaceReadFailed, 60s)) << restarted.stderrTail();
  ASSERT_TRUE(readsInt16Within(client, 60s)) << restarted.stderrTail();
  SessionCount n = countSessions(restarted);
  EXPECT_EQ(n.created, 1u) << "the new session was kept";
  EXPECT_EQ(n.most, 1u);

  client.close();
  EXPECT_TRUE(restarted.waitForLog([&](const auto&) { return countSessions(restarted).open == 0; }, 10s));
}

TEST(StackClientTest, CallsFailWhileTheServerIsDownAndSucceedAfterItsRestart) {
  OpcuaSim sim;
  ASSERT_TRUE(sim.start()) << sim.lastError();
  Client client(unsecured(sim.endpointUrl()));
  ASSERT_FALSE(client.connect());
  ASSERT_TRUE(readsInt16Within(client, 10s));

  sim.kill();
  // The client notices the loss with some delay. The reads below must not start while it still
  // believes that it is connected.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (client.connected() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 3; ++i) {
    auto values = client.read({valueOf("ns=2;s=Values.Int16")}, TimestampsToReturn::Both);
    ASSERT_FALSE(values.ok());
    const auto& e = values.error();
    // Which error arrives depends on how far the client has got in handling the loss, so several
    // are accepted. One of them is recognised by its text, the others by status.
    bool expected = e.message() == "EOF" || e.status() == opcua::status::BadServerNotConnected ||
                    e.status() == opcua::status::BadConnectionClosed || e.status() == opcua::status::BadTimeout;
    EXPECT_TRUE(expected) << e.message();
  }

  ASSERT_TRUE(sim.restart()) << sim.lastError();
  // connect() is not called again: the client has to find the restarted server by itself while
  // this polls.
  EXPECT_TRUE(readsInt16Within(client, 120s)) << "a new session after the restart";
  EXPECT_TRUE(client.connected());
}

}  // namespace
}  // namespace velmora::testing
