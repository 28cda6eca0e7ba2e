#include "echo_peer.h"
#include "ordered_late_peer.h"
#include "middleware/default_node.h"
#include "middleware/fastdds_rpc_client.h"
#include "middleware/participant_setup.h"
#include "probe_message.h"
#include "test_support.h"
#include "two_node_fixture.h"

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace norvak {
namespace middleware {
namespace {

namespace dds = eprosima::fastdds::dds;
using norvak_test::EchoPeer;
using norvak_test::kLoopbackOnly;
using norvak_test::kTestDomain;
using norvak_test::OrderedLatePeer;
using norvak_test::UniqueName;
using norvak_test::WaitFor;
using norvak_test::msg::Probe;
using norvak_test::msg::ProbePubSubType;
using Clock = std::chrono::steady_clock;

// Replies are told apart by the id they echo; two probes of ids no test uses otherwise serve as
// barriers.
class ProbeRpcClient : public FastDDSRpcClient<ProbePubSubType, ProbePubSubType> {
 public:
  static constexpr uint32_t kBarrierIds[] = {800000, 800001};

  ProbeRpcClient(dds::DomainParticipant* participant, const std::string& name)
      : FastDDSRpcClient(participant, name) {
    ReplyMatching matching;
    matching.request_key = [](const Probe& request) { return request.id; };
    matching.reply_key = [](const Probe& reply) { return reply.id; };
    for (const uint32_t id : kBarrierIds) matching.barriers.push_back(Probe{id, "barrier", {}});
    MatchRepliesBy(std::move(matching));
  }
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Retries until the peer answers a ping with that ping's own id, so that discovery is complete
// before the checks start. Replies come in order, so every older ping's reply is in by then.
bool WaitUntilAnswered(ProbeRpcClient& client) {
  static uint32_t next_ping = 900000;
  const auto start = Clock::now();
  while (SecondsSince(start) < 15.0) {
    const uint32_t id = next_ping++;
    Probe request{id, "ping", {}};
    Probe reply;
    const auto own = [id](const Probe& candidate) { return candidate.id == id; };
    if (client.SendRequestAndGetReply(request, reply, 0.3, own)) {
      // Room for a peer that answers twice.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return true;
    }
  }
  return false;
}

class RpcClientTest : public norvak_test::TwoNodeFixture {};

TEST_F(RpcClientTest, TopicsCarryTheEndings) {
  const std::string name = UniqueName("endings");
  ProbeRpcClient client(local(), name);
  // Each topic can exist once per participant, so finding them proves the client made them.
  auto* request = local()->lookup_topicdescription("rt/" + name + "_request");
  auto* reply = local()->lookup_topicdescription("rt/" + name + "_reply");
  ASSERT_NE(request, nullptr);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(request->get_type_name(), "norvak_test::msg::dds_::Probe_");
}

// 100 ms after each of the two endpoints, so the peer can discover them before the first call.
TEST_F(RpcClientTest, ConstructionWaitsAfterEachEndpoint) {
  const auto start = Clock::now();
  ProbeRpcClient client(local(), UniqueName("paced"));
  EXPECT_GE(SecondsSince(start), 0.2);
}

TEST_F(RpcClientTest, InvalidTimeoutThrowsBeforeWriting) {
  const std::string name = UniqueName("badtimeout");
  ProbeRpcClient client(local(), name);
  EchoPeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  const int before = peer.requests();
  for (double timeout : {0.0, -1.0, 1e-16, std::nan("")}) {
    Probe request{1, "never sent", {}};
    Probe reply;
    try {
      client.SendRequestAndGetReply(request, reply, timeout);
      ADD_FAILURE() << "no exception for " << timeout;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "timeout_sec must be greater than 0");
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer.requests(), before);
  // The client stays usable.
  Probe request{5, "after", {}};
  Probe reply;
  EXPECT_TRUE(client.SendRequestAndGetReply(request, reply, 2.0));
}

TEST_F(RpcClientTest, ReplyIsCopiedWhole) {
  const std::string name = UniqueName("echo");
  ProbeRpcClient client(local(), name);
  EchoPeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  // A fast in-process peer often answers before the caller starts waiting; none may be lost.
  for (uint32_t id = 1; id <= 30; ++id) {
    Probe request{id, "call " + std::to_string(id), {-1.0, 2.5 * id}};
    Probe reply;
    ASSERT_TRUE(client.SendRequestAndGetReply(request, reply, 2.0)) << "call " << id;
    EXPECT_EQ(reply, (Probe{id, "echo:call " + std::to_string(id), {-1.0, 2.5 * id}}));
  }
}

TEST_F(RpcClientTest, NoPeerTimesOutAndLeavesReplyUntouched) {
  struct Case {
    double timeout;
    double min_seconds;
  };
  ProbeRpcClient client(local(), UniqueName("silent"));
  for (const Case& c : {Case{0.0005, 0.0}, Case{0.3, 0.25}}) {
    Probe request{1, "anyone?", {}};
    const Probe untouched{77, "mine", {3.0}};
    Probe reply = untouched;
    const auto start = Clock::now();
    EXPECT_FALSE(client.SendRequestAndGetReply(request, reply, c.timeout));
    const double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, c.min_seconds);
    EXPECT_LT(elapsed, c.timeout + 5.0);
    EXPECT_EQ(reply, untouched);
  }
}

// A reply to an exchange that timed out never answers the next one: neither when it lands while
// nobody waits, nor when it comes while the next exchange waits (it is counted against its own
// write and dropped).
TEST_F(RpcClientTest, LateReplyDoesNotAnswerTheNextExchange) {
  struct Case {
    const char* what;
    double delay;
    double timeout;
    bool land_first;
  };
  const Case cases[] = {
      {"lands while nobody waits", 0.4, 0.1, true},
      // Answered 1.3 s after it was written, while the next exchange waits.
      {"still due when the next exchange starts", 1.3, 1.0, false},
  };
  const std::string name = UniqueName("late");
  ProbeRpcClient client(local(), name);
  EchoPeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Probe slow{++id, "slow", {c.delay}};
    Probe reply;
    const size_t answered_before = peer.Log().size();
    EXPECT_FALSE(client.SendRequestAndGetReply(slow, reply, c.timeout));
    if (c.land_first) {
      ASSERT_TRUE(WaitFor([&] { return peer.Log().size() > answered_before; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    Probe fast{++id, "fast", {}};
    ASSERT_TRUE(client.SendRequestAndGetReply(fast, reply, 2.0));
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.text, "echo:fast");
  }
}

// A peer that answers in order, later than one wait of an exchange and sometimes not at all,
// while every reply passes the caller's check (as replies that name nothing do): each exchange
// gets its own reply or fails, never an earlier exchange's.
struct LateRow {
  const char* name;
  double delay_in_timeouts;
  std::set<int> lost;  // requests whose reply is lost, counted from the first exchange's write
  bool all_within_two_writes;
};

class RpcClientLateTest : public RpcClientTest, public ::testing::WithParamInterface<LateRow> {};

TEST_P(RpcClientLateTest, EachExchangeGetsItsOwnReplyOrFails) {
  constexpr double kTimeout = 0.4;
  constexpr int kExchanges = 6;
  const LateRow& row = GetParam();
  const std::string name = UniqueName("ordered");
  ProbeRpcClient client(local(), name);
  OrderedLatePeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  peer.SetDelay(std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(row.delay_in_timeouts * kTimeout)));
  peer.Lose(row.lost);
  int answered = 0;
  for (uint32_t id = 1; id <= kExchanges; ++id) {
    Probe request{id, "late", {}};
    Probe reply;
    if (client.SendRequestAndGetReply(request, reply, kTimeout, nullptr, 3)) {
      ++answered;
      EXPECT_EQ(reply.id, id) << "exchange " << id << " got another exchange's reply";
    }
  }
  if (row.all_within_two_writes) {
    EXPECT_GT(answered, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RpcClientLateTest,
                         ::testing::Values(LateRow{"answered_by_the_second_wait", 1.25, {}, true},
                                           LateRow{"answered_by_the_third_wait", 2.5, {}, true},
                                           LateRow{"after_every_wait", 3.5, {}, false},
                                           LateRow{"second_wait_some_lost", 1.25, {1, 5}, false},
                                           LateRow{"third_wait_some_lost", 2.5, {2, 7}, false},
                                           LateRow{"after_every_wait_one_lost", 3.5, {4}, false}),
                         [](const ::testing::TestParamInfo<LateRow>& info) {
                           return std::string(info.param.name);
                         });

// Exchanges that all write the same id, as the calls of one procedure do, each asking for a reply
// of its own (its text), against a peer that answers in order, late and sometimes not at all:
// each exchange gets its own reply or fails, a lost reply costs at most the next exchange, and
// once the replies come in time again, exchanges are answered again.
struct SameIdRow {
  const char* name;
  double delay_in_timeouts;
  std::set<int> lost;  // requests whose reply is lost, counted from the first exchange's write
  int attempts;
  int most_failures;  // -1: any number
};

class RpcClientSameIdTest : public RpcClientTest,
                            public ::testing::WithParamInterface<SameIdRow> {};

TEST_P(RpcClientSameIdTest, EachExchangeGetsItsOwnReplyOrFails) {
  constexpr double kTimeout = 0.4;
  constexpr int kExchanges = 6;
  const SameIdRow& row = GetParam();
  const std::string name = UniqueName("same_id");
  ProbeRpcClient client(local(), name);
  OrderedLatePeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  const auto delay = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(row.delay_in_timeouts * kTimeout));
  peer.SetDelay(delay);
  peer.Lose(row.lost);
  int n = 0;
  const auto exchange = [&] {
    const std::string text = "call-" + std::to_string(++n);
    Probe request{7, text, {}};
    Probe reply;
    if (!client.SendRequestAndGetReply(request, reply, kTimeout, nullptr, row.attempts)) {
      return false;
    }
    EXPECT_EQ(reply.text, "echo:" + text) << "exchange " << n << " got another exchange's reply";
    return true;
  };
  int failures = 0;
  for (int i = 0; i < kExchanges; ++i) failures += exchange() ? 0 : 1;
  if (row.most_failures >= 0) {
    EXPECT_LE(failures, row.most_failures);
  }
  peer.SetDelay(Clock::duration::zero());
  const auto start = Clock::now();
  bool answered = false;
  while (!answered && SecondsSince(start) < row.delay_in_timeouts * kTimeout + 15.0) {
    answered = exchange();
  }
  EXPECT_TRUE(answered) << "no exchange was answered after the delays ended";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RpcClientSameIdTest,
    ::testing::Values(SameIdRow{"second_wait", 1.25, {}, 3, -1},
                      SameIdRow{"third_wait", 2.5, {}, 3, -1},
                      SameIdRow{"after_every_wait", 3.5, {}, 3, -1},
                      SameIdRow{"after_ten_waits", 10, {}, 3, -1},
                      SameIdRow{"one_write_twice_late", 2, {}, 1, -1},
                      SameIdRow{"one_write_five_times_late", 5, {}, 1, -1},
                      SameIdRow{"lost_then_written_again", 0, {1}, 3, 0},
                      // The second exchange's reply and the third one's barrier reply.
                      SameIdRow{"lost_with_its_barrier", 0, {1, 2}, 1, 2},
                      SameIdRow{"some_lost_late", 2.5, {2, 7}, 3, -1},
                      // A peer that was gone: every barrier id is due, some more than once.
                      SameIdRow{"many_lost_with_barriers", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1, -1}),
    [](const ::testing::TestParamInfo<SameIdRow>& info) { return std::string(info.param.name); });

// One write per exchange, against a peer that answers at once but loses the second exchange's
// reply: that exchange fails and every other one gets its own reply (the third writes a barrier
// first, whose reply settles the lost write). Only the lost exchange waits its time-out out, so
// it is what any answered exchange may need on a loaded machine: its request and its reply each
// cross the reliable loopback channel at once or, when a datagram is dropped (a receive buffer
// full), with the writer's next heartbeat, at most 3 s later (the library's period): 2 x 3 s,
// and as much again for the threads' turns.
TEST_F(RpcClientTest, LostWithOneWriteCostsOnlyItsOwnExchange) {
  constexpr double kTimeout = 12.0;
  const std::string name = UniqueName("same_id");
  ProbeRpcClient client(local(), name);
  OrderedLatePeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  peer.Lose({1});
  for (int n = 1; n <= 6; ++n) {
    const std::string text = "call-" + std::to_string(n);
    Probe request{7, text, {}};
    Probe reply;
    const bool answered = client.SendRequestAndGetReply(request, reply, kTimeout, nullptr, 1);
    EXPECT_EQ(answered, n != 2) << "exchange " << n;
    if (answered) {
      EXPECT_EQ(reply.text, "echo:" + text) << "exchange " << n << " got another exchange's reply";
    }
  }
}

// On a channel that answers in time nothing is due when an exchange starts: every exchange of
// the same id writes its request once, and no barrier. After a timed-out exchange, the next one
// of that id writes one barrier first.
TEST_F(RpcClientTest, BarrierOnlyWhenTheIdIsStillDue) {
  const std::string name = UniqueName("barrier");
  ProbeRpcClient client(local(), name);
  EchoPeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  const int before = peer.requests();
  for (int i = 0; i < 5; ++i) {
    Probe request{7, "healthy", {}};
    Probe reply;
    ASSERT_TRUE(client.SendRequestAndGetReply(request, reply, 2.0));
  }
  EXPECT_EQ(peer.requests() - before, 5);
  Probe slow{7, "slow", {0.5}};
  Probe reply;
  EXPECT_FALSE(client.SendRequestAndGetReply(slow, reply, 0.1));
  Probe next{7, "next", {}};
  ASSERT_TRUE(client.SendRequestAndGetReply(next, reply, 5.0));
  EXPECT_EQ(reply.text, "echo:next");
  EXPECT_EQ(peer.requests() - before, 8);
}

// A peer that holds every reply while more than a thousand exchanges of one id are made: past
// the bound the peer gets only a probe each interval, so the count of due writes stays bounded;
// the late replies answer no exchange, and once the peer answers in time, an exchange of that id
// gets its own reply.
TEST_F(RpcClientTest, ExchangesBeyondTheBoundWriteOnlyProbesAndTheChannelLives) {
  const std::string name = UniqueName("bounded");
  ProbeRpcClient client(local(), name);
  OrderedLatePeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  peer.SetDelay(std::chrono::seconds(8));
  int n = 0;
  const auto exchange = [&](double timeout) {
    const std::string text = "call-" + std::to_string(++n);
    Probe request{7, text, {}};
    Probe reply;
    if (!client.SendRequestAndGetReply(request, reply, timeout)) return false;
    EXPECT_EQ(reply.text, "echo:" + text) << "exchange " << n << " got another exchange's reply";
    return true;
  };
  const auto stall_start = Clock::now();
  for (int i = 0; i < 1100; ++i) exchange(0.001);
  const auto probes = 1 + static_cast<std::uint64_t>(SecondsSince(stall_start) * 1000.0 /
                                                     ReplyLedger::kProbeIntervalMs);
  EXPECT_LE(client.due_writes(),
            ReplyLedger::kMostDueWrites + probes * (ReplyLedger::kMostBarriersAtOnce + 1));
  EXPECT_LE(client.ordered_writes(), ReplyLedger::kMostLoggedWrites);
  peer.SetDelay(Clock::duration::zero());
  const auto start = Clock::now();
  bool answered = false;
  while (!answered && SecondsSince(start) < 30.0) answered = exchange(1.0);
  EXPECT_TRUE(answered) << "no exchange was answered after the peer answered in time again";
}

// A lost reply costs the exchange that waited for it one more write; the exchanges after that
// write once and wait for nothing but their own replies.
TEST_F(RpcClientTest, OneLostReplyCostsOnlyTheNextExchangesWait) {
  constexpr double kTimeout = 1.0;
  const std::string name = UniqueName("lost");
  ProbeRpcClient client(local(), name);
  OrderedLatePeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  const int requests_before = peer.requests();
  peer.Lose({1});  // the second exchange's first write
  for (uint32_t id = 1; id <= 6; ++id) {
    Probe request{id, "lost", {}};
    Probe reply;
    const auto start = Clock::now();
    ASSERT_TRUE(client.SendRequestAndGetReply(request, reply, kTimeout, nullptr, 3));
    EXPECT_EQ(reply.id, id);
    if (id >= 4) {
      EXPECT_LT(SecondsSince(start), kTimeout) << "exchange " << id;
    }
  }
  EXPECT_EQ(peer.requests() - requests_before, 7);
}

// A robot that has gone: an exchange fails after its own three waits, also after long reply
// delays; it waits for no earlier reply.
TEST_F(RpcClientTest, ExchangeFailsInBoundedTimeWhenThePeerHasGone) {
  constexpr double kTimeout = 0.4;
  const std::string name = UniqueName("gone");
  ProbeRpcClient client(local(), name);
  auto peer = std::make_unique<OrderedLatePeer>(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  peer->SetDelay(std::chrono::milliseconds(1400));  // 3.5 time-outs
  Probe request{1, "gone", {}};
  Probe reply;
  for (int i = 0; i < 2; ++i) client.SendRequestAndGetReply(request, reply, kTimeout, nullptr, 3);
  peer.reset();
  for (int i = 0; i < 2; ++i) {
    const auto start = Clock::now();
    EXPECT_FALSE(client.SendRequestAndGetReply(request, reply, kTimeout, nullptr, 3));
    EXPECT_LT(SecondsSince(start), 8 * kTimeout + 1.0) << "exchange " << i;
  }
}

// A reply the caller's check rejects is dropped, and the exchange waits on for its answer.
TEST_F(RpcClientTest, ReplyTheCheckRejectsIsDropped) {
  const std::string name = UniqueName("check");
  ProbeRpcClient client(local(), name);
  EchoPeer peer(remote(), name, EchoPeer::Extra::kBefore);
  ASSERT_TRUE(WaitUntilAnswered(client));
  for (uint32_t id = 1; id <= 5; ++id) {
    Probe request{id, "checked", {}};
    Probe reply;
    const auto own = [id](const Probe& candidate) { return candidate.id == id; };
    ASSERT_TRUE(client.SendRequestAndGetReply(request, reply, 2.0, own));
    EXPECT_EQ(reply.id, id);
  }
}

// A peer that answers twice: the call completes once, and the extra answer completes nothing.
TEST_F(RpcClientTest, SecondReplyOfOneCallIsDropped) {
  const std::string name = UniqueName("twice");
  ProbeRpcClient client(local(), name);
  EchoPeer peer(remote(), name, EchoPeer::Extra::kAfter);
  ASSERT_TRUE(WaitUntilAnswered(client));
  for (uint32_t id = 1; id <= 5; ++id) {
    const size_t answered_before = peer.Log().size();
    Probe request{id, "twice", {}};
    Probe reply;
    ASSERT_TRUE(client.SendRequestAndGetReply(request, reply, 2.0));
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.text, "echo:twice");
    // The extra answer lands between calls.
    ASSERT_TRUE(WaitFor([&] { return peer.Log().size() > answered_before; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

TEST_F(RpcClientTest, ConcurrentCallersAreSerialised) {
  const std::string name = UniqueName("serial");
  ProbeRpcClient client(local(), name);
  EchoPeer peer(remote(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  const size_t logged_before = peer.Log().size();
  constexpr int kThreads = 2;
  bool ok[kThreads] = {};
  uint32_t got[kThreads] = {};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      Probe request{static_cast<uint32_t>(100 + t), "slow", {0.2}};
      Probe reply;
      ok[t] = client.SendRequestAndGetReply(request, reply, 3.0);
      got[t] = reply.id;
    });
  }
  for (auto& c : callers) c.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(ok[t]);
    EXPECT_EQ(got[t], static_cast<uint32_t>(100 + t));
  }
  const auto log = peer.Log();
  ASSERT_EQ(log.size(), logged_before + kThreads);
  // The second request is written only after the first call got its reply.
  EXPECT_GE(log[logged_before + 1].first, log[logged_before].second);
}

// Destroying the client while replies keep coming must not run a callback into freed state.
TEST_F(RpcClientTest, DestroyedWhileRepliesArrive) {
  const std::string name = UniqueName("flood");
  FastDDSPublisher<ProbePubSubType> flood(remote(), name + "_reply");
  flood.InitializeDefaultProfile(10);
  // A reply answers only a request that reached a reader.
  Probe received;
  FastDDSSubscriber<ProbePubSubType> requests(remote(), name + "_request", nullptr, &received, 1);
  requests.InitializeDefaultProfile(10);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    Probe sample{1, std::string(100, 'r'), std::vector<double>(10, 2.0)};
    while (!stop) {
      flood.Write(sample);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int round = 0; round < 3; ++round) {
    auto client = std::make_unique<ProbeRpcClient>(local(), name);
    Probe request{1, "x", {}};
    Probe reply;
    EXPECT_TRUE(client->SendRequestAndGetReply(request, reply, 2.0));
    client.reset();
  }
  stop = true;
  writer.join();
}

// A reply topic that cannot be made fails the constructor, and the request endpoint made before
// it is taken back: the participant can then be deleted.
TEST(RpcClientFailureTest, FailedReplyEndpointLeavesNothingBehind) {
  auto* factory = dds::DomainParticipantFactory::get_instance();
  auto qos = MakeNodeParticipantQos("norvak_test_rpc_failure");
  qos.transport().user_transports.push_back(MakeUdpTransport(kLoopbackOnly, false));
  auto* participant = factory->create_participant(kTestDomain, qos);
  ASSERT_NE(participant, nullptr);
  const std::string name = UniqueName("failing");
  {
    // A topic name exists once per participant: this one blocks the client's reply topic.
    Probe buffer;
    FastDDSSubscriber<ProbePubSubType> squatter(participant, name + "_reply", nullptr, &buffer, 1);
    squatter.InitializeDefaultProfile(10);
    try {
      ProbeRpcClient client(participant, name);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to create DDS subscriber topic");
    }
  }
  EXPECT_EQ(factory->delete_participant(participant), compat::kRetOk);
}

// The peer runs in its own process, as the robot would.
TEST(RpcClientProcessTest, ExchangesWithAPeerProcess) {
  const std::string name = UniqueName("process");
  std::string peer_path = NORVAK_ECHO_PEER_PATH;
  std::string lifetime = "60";
  char* argv[] = {peer_path.data(), const_cast<char*>(name.c_str()), lifetime.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, peer_path.c_str(), nullptr, nullptr, argv, environ), 0);
  // Ends the peer also when a check below fails.
  struct PeerGuard {
    pid_t pid;
    ~PeerGuard() {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  } guard{pid};
  {
    DefaultNode node("norvak_test_rpc_process", 0, kTestDomain, kLoopbackOnly);
    ProbeRpcClient client(node.participant(), name);
    EXPECT_TRUE(WaitUntilAnswered(client));
    for (uint32_t id = 1; id <= 10; ++id) {
      Probe request{id, "remote", {0.0, 1.0 * id}};
      Probe reply;
      ASSERT_TRUE(client.SendRequestAndGetReply(request, reply, 2.0));
      EXPECT_EQ(reply, (Probe{id, "echo:remote", {0.0, 1.0 * id}}));
    }
  }
}

// A child process, ended (SIGKILL) when this goes.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args) : args_(std::move(args)) {
    std::vector<char*> argv;
    for (std::string& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~ChildProcess() {
    if (pid_ == 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  std::vector<std::string> args_;
  pid_t pid_ = 0;
};

// The peer's process is stopped for longer than its lease while exchanges go on, so that its
// reader is dropped, and a reader of the request topic that never answers (a monitor) appears
// meanwhile; then the peer resumes and answers what it had received. A new reader proves
// nothing about the writes the peer holds: every exchange gets its own reply or fails, and once
// the peer answers again, exchanges are answered.
struct PassiveReaderRow {
  const char* name;
  bool other_process;  // the monitor runs in a process of its own, else in this one
  bool goes_away;      // the monitor goes again before the peer resumes
};

class RpcClientPassiveReaderTest : public ::testing::TestWithParam<PassiveReaderRow> {};

TEST_P(RpcClientPassiveReaderTest, LateRepliesAnswerNoOtherExchange) {
  constexpr const char* kLease = "2";
  const PassiveReaderRow& row = GetParam();
  const std::string name = UniqueName("passive");
  ChildProcess peer({NORVAK_ECHO_PEER_PATH, name, "90", kLease});
  ASSERT_NE(peer.pid(), 0);
  DefaultNode node("norvak_test_rpc_passive", 0, kTestDomain, kLoopbackOnly);
  ProbeRpcClient client(node.participant(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));

  std::atomic<bool> stop{false};
  std::atomic<bool> resumed{false};
  std::atomic<int> wrong{0};
  std::atomic<int> own_after_resume{0};
  std::thread caller([&] {
    for (uint32_t i = 0; !stop; ++i) {
      // Three ids, so that late replies share their ids with later exchanges.
      const std::string text = "call-" + std::to_string(i);
      Probe request{1 + i % 3, text, {}};
      Probe reply;
      if (!client.SendRequestAndGetReply(request, reply, 0.2)) continue;
      if (reply.text != "echo:" + text) {
        ++wrong;
      } else if (resumed) {
        ++own_after_resume;
      }
    }
  });
  // The peer resumes. Its answers count once the library has matched its endpoints again both
  // ways: its request reader is reported (requests reach it) and a reply of its is taken (only a
  // matched reply writer's replies are). The library matches them again within milliseconds, or
  // (the peer dropped by this participant while it kept this one) in a few resumes in a hundred
  // not within a minute: then no reply can reach the client, whatever it does.
  bool found_again = false;
  const auto resume = [&] {
    const std::uint64_t replies_before = client.replies_taken();
    ASSERT_EQ(kill(peer.pid(), SIGCONT), 0);
    found_again = WaitFor(
        [&] { return client.robots() > 0 && client.replies_taken() > replies_before; }, 30.0);
    if (!found_again) return;
    own_after_resume = 0;
    resumed = true;
    std::this_thread::sleep_for(std::chrono::seconds(4));
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(kill(peer.pid(), SIGSTOP), 0);
  // Past the lease, with room for the library's check of it.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  {
    std::unique_ptr<ChildProcess> monitor_process;
    std::unique_ptr<DefaultNode> monitor_node;
    std::unique_ptr<FastDDSSubscriber<ProbePubSubType>> monitor;
    Probe monitored;
    if (row.other_process) {
      monitor_process = std::make_unique<ChildProcess>(
          std::vector<std::string>{NORVAK_ECHO_PEER_PATH, name, "90", kLease, "passive"});
    } else {
      monitor_node =
          std::make_unique<DefaultNode>("norvak_test_monitor", 0, kTestDomain, kLoopbackOnly);
      monitor = std::make_unique<FastDDSSubscriber<ProbePubSubType>>(
          monitor_node->participant(), name + "_request", [] {}, &monitored, 1);
      monitor->InitializeDefaultProfile(10);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (!row.goes_away) resume();
  }
  if (row.goes_away) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    resume();
  }
  stop = true;
  caller.join();
  std::cout << "[ monitor ] " << row.name << ": " << wrong << " other exchanges' replies, "
            << own_after_resume << " own replies after the peer resumed\n";
  EXPECT_EQ(wrong, 0) << "exchanges got other exchanges' replies";
  if (!found_again) {
    GTEST_SKIP() << "the DDS library did not match the resumed peer's endpoints again within 30 s";
  }
  EXPECT_GT(own_after_resume, 0) << "no exchange was answered after the peer resumed";
}

INSTANTIATE_TEST_SUITE_P(Monitors, RpcClientPassiveReaderTest,
                         ::testing::Values(PassiveReaderRow{"in_this_process", false, false},
                                           PassiveReaderRow{"in_another_process", true, false},
                                           PassiveReaderRow{"appears_and_goes", false, true}),
                         [](const ::testing::TestParamInfo<PassiveReaderRow>& info) {
                           return std::string(info.param.name);
                         });

// A robot killed (SIGKILL) and started again at once in the same participant, with the same
// request reader: the library sends that reader again the requests its former process had not
// acknowledged, answered or not, and the robot answers them again, with the same ids as the calls
// made after it. Each of those calls gets its own reply or fails, never another call's. With its
// reply writer made anew, calls are answered again within a few calls, also when the robot
// restarted after thousands of calls while the program was idle (the library's request writer
// would ignore the restarted reader for ten writes, ten calls: the client makes it anew); with the
// same reply writer, the library drops its replies until their numbers pass its former process's,
// so calls fail until then (that many are lost).
struct RestartRow {
  const char* name;
  int calls_before;          // calls answered before the restart
  const char* writer_shift;  // the reply writer made anew ("1") or the same ("0")
  // No call from the restart on for that long: 6 s is past the time a robot that appeared is
  // written to again (ReplyLedger::kSettleMs from its reply writer's report).
  int idle_ms;
  int answered_within;  // calls after the restart by which one is answered (0: any number)
};

class RpcClientRestartTest : public ::testing::TestWithParam<RestartRow> {};

TEST_P(RpcClientRestartTest, RepliesToResentRequestsAnswerNoLaterCall) {
  constexpr double kTimeout = 2.0;
  constexpr int kCallsAfter = 8;
  const RestartRow& row = GetParam();
  const std::string name = UniqueName("restart");
  const std::string prefix = norvak_test::NewParticipantPrefix();
  const auto start_peer = [&](const char* writer_shift) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{NORVAK_ECHO_PEER_PATH, name,
                                                                   "60", "20", "--prefix", prefix,
                                                                   "--writer-shift", writer_shift});
  };
  auto peer = start_peer("0");
  DefaultNode node("norvak_test_rpc_restart", 0, kTestDomain, kLoopbackOnly);
  ProbeRpcClient client(node.participant(), name);
  ASSERT_TRUE(WaitUntilAnswered(client));
  enum class Outcome { kLost, kOwn, kWrong };
  int n = 0;
  const auto call = [&] {
    const std::string text = "call-" + std::to_string(++n);
    Probe request{10, text, {}};
    Probe reply;
    if (!client.SendRequestAndGetReply(request, reply, kTimeout)) return Outcome::kLost;
    EXPECT_EQ(reply.text, "echo:" + text) << "call " << n << " got another call's reply";
    return reply.text == "echo:" + text ? Outcome::kOwn : Outcome::kWrong;
  };
  for (int i = 0; i < row.calls_before; ++i) ASSERT_EQ(call(), Outcome::kOwn) << "call " << n;
  peer.reset();  // SIGKILL
  peer = start_peer(row.writer_shift);
  std::this_thread::sleep_for(std::chrono::milliseconds(row.idle_ms));
  int wrong_answers = 0;
  int lost = 0;
  int first_answered = 0;
  for (int i = 1; i <= kCallsAfter; ++i) {
    const Outcome outcome = call();
    lost += outcome == Outcome::kLost ? 1 : 0;
    wrong_answers += outcome == Outcome::kWrong ? 1 : 0;
    if (outcome != Outcome::kLost && first_answered == 0) first_answered = i;
  }
  std::cout << "[ restart ] " << row.name << ": " << lost << " of " << kCallsAfter
            << " calls after the restart lost, " << wrong_answers
            << " wrong answers, the first answered: " << first_answered << "\n";
  EXPECT_EQ(wrong_answers, 0);
  if (row.answered_within > 0) {
    EXPECT_NE(first_answered, 0) << "no call was answered after the restart";
    EXPECT_LE(first_answered, row.answered_within);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, RpcClientRestartTest,
                         ::testing::Values(RestartRow{"reply_writer_made_anew", 12, "1", 0, 3},
                                           RestartRow{"idle_after_many_calls", 2000, "1", 6000, 2},
                                           RestartRow{"same_reply_writer", 12, "0", 0, 0}),
                         [](const ::testing::TestParamInfo<RestartRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace middleware
}  // namespace norvak
