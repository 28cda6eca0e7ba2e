// The DDS library's behaviours that ReplyLedger and its model test (reply_ledger_test.cpp) assume,
// each checked once on the wire against a peer process: a new reader and the writes it gets,
// a participant's discovery before its endpoints and before any write its readers get (on an idle
// client and on a starved one), a robot process killed and started again in the same participant
// after a few requests or after thousands (its request reader, then its reply writer too, keeping
// their GUIDs), one started again there with a new reply writer, and a process stopped past its
// lease. These check the library, not this project's code.
#include "middleware/default_node.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/match_change.h"
#include "middleware/participant_discovery.h"
#include "middleware/reply_ledger.h"
#include "probe_message.h"
#include "soak/child_process.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvak {
namespace middleware {
namespace {

namespace dds = eprosima::fastdds::dds;
using norvak_test::kLoopbackOnly;
using norvak_test::kTestDomain;
using norvak_test::UniqueName;
using norvak_test::WaitFor;
using norvak_test::msg::Probe;
using norvak_test::msg::ProbePubSubType;
using Clock = std::chrono::steady_clock;
using Handle = eprosima::fastrtps::rtps::InstanceHandle_t;

EndpointId ToEndpointId(const Handle& handle) {
  EndpointId endpoint{};
  std::memcpy(endpoint.data(), handle.value, endpoint.size());
  return endpoint;
}

// The client's side of a channel as the library shows it: the request writer with the times of
// its writes and the reports of its readers; the reply reader with the reports of its writers and
// every reply with its writer's handle and sequence number.
class ClientSide {
 public:
  struct Report {
    Handle endpoint;
    MatchChange change;
    Clock::time_point at;
  };
  struct Reply {
    std::uint32_t id;
    Handle writer;
    std::uint64_t sequence;
  };

  ClientSide(dds::DomainParticipant* participant, const std::string& name)
      : requests_(participant, name + "_request"),
        replies_(
            participant, name + "_reply", [this] { OnReply(); }, &reply_, 1) {
    requests_.OnReaderMatched(
        [this](const Handle& reader, MatchChange change) { Keep(readers_, reader, change); });
    requests_.InitializeDefaultProfile(10);
    replies_.OnWriterMatched(
        [this](const Handle& writer, MatchChange change) { Keep(writers_, writer, change); });
    replies_.InitializeDefaultProfile(10);
  }

  // Writes a request with this id; its write's begin and end are kept.
  void Write(std::uint32_t id) {
    Probe request{id, "request " + std::to_string(id), {}};
    const auto begin = Clock::now();
    ASSERT_EQ(requests_.Write(request), compat::kRetOk);
    const auto end = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    writes_[id] = {begin, end};
  }

  // The request writer made anew (a new GUID), the former one deleted.
  void RemakeWriter() { ASSERT_TRUE(requests_.RemakeWriter()); }

  std::pair<Clock::time_point, Clock::time_point> WriteTimes(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_.at(id);
  }
  std::map<std::uint32_t, std::pair<Clock::time_point, Clock::time_point>> writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  std::vector<Report> readers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readers_;
  }
  std::vector<Report> writers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writers_;
  }
  std::vector<Reply> replies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_got_;
  }

 private:
  void Keep(std::vector<Report>& reports, const Handle& endpoint, MatchChange change) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports.push_back({endpoint, change, Clock::now()});
  }

  void OnReply() {
    const auto& identity = replies_.sample_info().sample_identity;
    std::lock_guard<std::mutex> lock(mutex_);
    replies_got_.push_back({reply_.id, replies_.sample_info().publication_handle,
                            identity.sequence_number().to64long()});
  }

  std::mutex mutex_;
  std::map<std::uint32_t, std::pair<Clock::time_point, Clock::time_point>> writes_;
  std::vector<Report> readers_;
  std::vector<Report> writers_;
  std::vector<Reply> replies_got_;
  Probe reply_;
  FastDDSPublisher<ProbePubSubType> requests_;
  FastDDSSubscriber<ProbePubSubType> replies_;
};

// The echo peer process on channel `name`, announcing a lease of `lease` seconds, laid out as a
// robot process (EchoPeer::Layout) and printing each request it takes.
std::unique_ptr<soak::ChildProcess> StartPeer(const std::string& name, const std::string& lease,
                                              std::vector<std::string> options,
                                              const std::string& lifetime = "60") {
  std::vector<std::string> args{NORVAK_ECHO_PEER_PATH, name, lifetime, lease, "--report"};
  args.insert(args.end(), options.begin(), options.end());
  return std::make_unique<soak::ChildProcess>(args);
}

// What a peer reports of the requests it takes ("answered <id>", "held <id>") until `count` lines
// came or `seconds` passed. Its reply writer's matches ("matched <n>") are passed over.
std::vector<std::string> ReadReports(soak::ChildProcess& peer, std::size_t count, double seconds) {
  std::vector<std::string> lines;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (lines.size() < count && Clock::now() < end) {
    const std::string line =
        peer.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    if (!line.empty() && line.rfind("matched ", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// Whether the peer's reply writer matched a reader within `seconds`, before it took any request.
bool ReplyWriterMatched(soak::ChildProcess& peer, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const std::string line =
        peer.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    if (line.rfind("matched ", 0) == 0) return true;
    if (!line.empty()) return false;
  }
  return false;
}

// The ids in such reports.
std::vector<std::uint32_t> Ids(const std::vector<std::string>& reports) {
  std::vector<std::uint32_t> ids;
  for (const std::string& report : reports) {
    ids.push_back(static_cast<std::uint32_t>(std::stoul(report.substr(report.find(' ') + 1))));
  }
  return ids;
}

std::size_t Count(const std::vector<ClientSide::Report>& reports, MatchChange change) {
  return static_cast<std::size_t>(std::count_if(
      reports.begin(), reports.end(),
      [change](const ClientSide::Report& report) { return report.change == change; }));
}

std::string Text(const std::vector<std::uint32_t>& ids) {
  std::string text;
  for (const std::uint32_t id : ids) text += std::to_string(id) + " ";
  return text;
}

class LibraryAssumptionsTest : public ::testing::Test {
 protected:
  // Starts a peer and waits until its request reader and reply writer are reported, and its reply
  // writer matched the client's reader (the peer says so): its replies then reach the client.
  std::unique_ptr<soak::ChildProcess> StartMatched(const std::string& lease,
                                                   std::vector<std::string> options) {
    auto peer = StartPeer(name_, lease, std::move(options));
    const bool matched = WaitFor([&] {
      return Count(client_.readers(), MatchChange::kMatched) == 1 &&
             Count(client_.writers(), MatchChange::kMatched) == 1;
    });
    EXPECT_TRUE(matched) << "the peer was not reported";
    EXPECT_TRUE(ReplyWriterMatched(*peer, 30.0)) << "the peer's reply writer matched no reader";
    return peer;
  }

  // Kills the peer at once (SIGKILL) and starts it again in the same participant, with the same
  // request reader; its reply writer is made anew (writer_shift 1) or the same.
  std::unique_ptr<soak::ChildProcess> Restart(std::unique_ptr<soak::ChildProcess> former,
                                              const std::string& writer_shift) {
    EXPECT_EQ(kill(former->pid(), SIGKILL), 0);
    former.reset();
    return StartPeer(name_, "20", {"--prefix", prefix_, "--writer-shift", writer_shift});
  }

  DefaultNode node_{"norvak_test_library_assumptions", 0, kTestDomain, kLoopbackOnly};
  const std::string name_ = UniqueName("assumption");
  const std::string prefix_ = norvak_test::NewParticipantPrefix();

  // When the participant of this endpoint was reported discovered.
  std::vector<Clock::time_point> DiscoveredAt(const Handle& endpoint) {
    const ParticipantId participant = ParticipantOf(ToEndpointId(endpoint));
    std::lock_guard<std::mutex> lock(discovered_mutex_);
    std::vector<Clock::time_point> at;
    for (const auto& [discovered, time] : discovered_) {
      if (discovered == participant) at.push_back(time);
    }
    return at;
  }

  std::mutex discovered_mutex_;
  std::vector<std::pair<ParticipantId, Clock::time_point>> discovered_;
  ParticipantDiscovery::Subscription discovery_ =
      ParticipantDiscovery::Of(node_.participant())->Subscribe([this](const ParticipantId& p) {
        std::lock_guard<std::mutex> lock(discovered_mutex_);
        discovered_.emplace_back(p, Clock::now());
      });
  ClientSide client_{node_.participant(), name_};
};

// A new (volatile) reader gets no write the library took before it added the reader, and
// later ones in order: none whose call returned before its participant's discovery was reported,
// which comes before the reader's report. (How long after the discovery the reader is reported
// depends on the load: the ledger counts from the discovery, not from the reader's report.)
TEST_F(LibraryAssumptionsTest, NewReaderGetsLaterWritesInOrderNoneReturnedBeforeItsDiscovery) {
  std::atomic<bool> stop{false};
  std::uint32_t written = 0;
  std::thread writer([&] {
    while (!stop) {
      client_.Write(++written);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto peer = StartPeer(name_, "20", {});
  const std::vector<std::uint32_t> got = Ids(ReadReports(*peer, 200, 20.0));
  stop = true;
  writer.join();
  ASSERT_EQ(got.size(), 200u);
  const auto readers = client_.readers();
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_EQ(readers[0].change, MatchChange::kMatched);
  // In order; not each one: a reader that falls behind on a loaded machine misses the writes the
  // writer's history (the newest 10) moved past, and never gets them.
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_GT(got[i], got[i - 1]) << "a write out of order";
  }
  const std::vector<Clock::time_point> discovered = DiscoveredAt(readers[0].endpoint);
  ASSERT_EQ(discovered.size(), 1u) << "the peer's participant was not reported discovered once";
  EXPECT_LE(discovered[0], readers[0].at);
  EXPECT_GE(client_.WriteTimes(got[0]).second, discovered[0])
      << "it got a write whose call returned before its participant's discovery";
  std::cout << "[ library ] the new reader's first write, " << got[0] << ", began "
            << std::chrono::duration<double, std::milli>(client_.WriteTimes(got[0]).first -
                                                         readers[0].at)
                   .count()
            << " ms after its report\n";
}

// A robot process killed and started again at once with the same prefix: its request reader (the
// same GUID) is not reported again. The request writer keeps the former process's state of that
// reader and ignores the restarted reader's acknowledgements until their count passes the
// former's, which grows by one every ten to twenty requests. After a few requests the restarted
// process so gets again the writes still in the writer's history (at most the newest 10) that its
// former process had not acknowledged, answered or not (a new participant would get none of them).
// After thousands it gets none of them, nor any later write until the history has moved past those
// it asked for in vain, 10 writes after it started at the soonest. A writer made anew once its
// reply writer is reported (as the client does) reaches it with every write, the first included.
struct RestartRow {
  const char* name;
  std::uint32_t before_restart;  // requests written before the restart
  bool writer_made_anew;         // the request writer made anew after the restart
  bool gets_history;             // it takes writes made before it started
};

class RestartedReaderTest : public LibraryAssumptionsTest,
                            public ::testing::WithParamInterface<RestartRow> {};

TEST_P(RestartedReaderTest, IsNotReportedAndHearsTheWriterOnceItsAcknowledgementsCount) {
  constexpr std::uint32_t kHistory = 10;
  // Written while the former process is stopped: it acknowledges none of them.
  constexpr std::uint32_t kUnacknowledged = 7;
  constexpr std::uint32_t kHeld = 2;
  const RestartRow& row = GetParam();
  const std::uint32_t answered = row.before_restart - kUnacknowledged - kHeld;
  auto former = StartMatched("20", {"--prefix", prefix_, "--answers", std::to_string(answered)});
  // One at a time, each once the process took it, as calls are made.
  for (std::uint32_t id = 1; id <= answered + kHeld; ++id) {
    client_.Write(id);
    const std::string expected = (id <= answered ? "answered " : "held ") + std::to_string(id);
    ASSERT_EQ(ReadReports(*former, 1, 10.0), std::vector<std::string>{expected});
  }
  // Stopped, it acknowledges nothing more; what follows reaches its socket only.
  ASSERT_EQ(kill(former->pid(), SIGSTOP), 0);
  for (std::uint32_t id = answered + kHeld + 1; id <= row.before_restart; ++id) client_.Write(id);
  const auto restarted = Clock::now();
  auto latter = Restart(std::move(former), "1");
  if (row.writer_made_anew) {
    ASSERT_TRUE(WaitFor([&] { return client_.writers().size() == 2; }, 15.0))
        << "the restarted process's reply writer was not reported";
    std::cout << "[ library ] its reply writer was reported "
              << std::chrono::duration<double>(client_.writers()[1].at - restarted).count()
              << " s after the restart\n";
    client_.RemakeWriter();
  }
  // One write every 200 ms, until it took three made since it started.
  const std::uint32_t first_after = row.before_restart + 1;
  std::uint32_t written = row.before_restart;
  std::uint32_t written_at_first = 0;
  std::vector<std::uint32_t> got;
  const auto taken_after = [&] {
    return std::count_if(got.begin(), got.end(),
                         [&](std::uint32_t id) { return id >= first_after; });
  };
  while (taken_after() < 3 && written < row.before_restart + 100) {
    client_.Write(++written);
    for (const std::uint32_t id : Ids(ReadReports(*latter, 100, 0.2))) got.push_back(id);
    if (written_at_first == 0 && !got.empty()) written_at_first = written;
  }
  std::cout << "[ library ] " << row.name << ": the restarted process took " << Text(got)
            << "; its first when " << written_at_first - row.before_restart
            << " writes had been made since it started\n";
  ASSERT_GE(taken_after(), 3) << "the restarted process took " << Text(got) << "and no more";
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end(), std::greater_equal<>()), got.end())
      << "not in order";
  if (row.gets_history) {
    // What its former process had not acknowledged may come again (nothing, when a slow process
    // acknowledged all before it was killed), never a write beyond the writer's history.
    EXPECT_GT(got.front(), row.before_restart - kHistory) << "a write beyond the history";
  } else {
    EXPECT_GE(got.front(), first_after) << "a write made before it started";
  }
  if (row.writer_made_anew) {
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], first_after + i) << "a write of the new writer did not reach it";
    }
    const auto readers = client_.readers();
    ASSERT_EQ(readers.size(), 2u) << "the new writer did not report the known reader, or not once";
    EXPECT_EQ(readers[1].endpoint, readers[0].endpoint);
  } else {
    if (!row.gets_history) {
      EXPECT_GE(written_at_first - row.before_restart, kHistory)
          << "it took a write before the history moved past those it missed";
    }
    EXPECT_EQ(client_.readers().size(), 1u) << "its request reader was reported again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, RestartedReaderTest,
    ::testing::Values(RestartRow{"after_a_few_requests", 12, false, true},
                      RestartRow{"after_thousands_of_requests", 3000, false, false},
                      RestartRow{"writer_made_anew_after_thousands", 3000, true, false}),
    [](const ::testing::TestParamInfo<RestartRow>& info) { return std::string(info.param.name); });

// The same, its reply writer started again with the same GUID too: the client's reply reader
// drops its replies until their sequence numbers pass those of the former process's replies.
// Which writes the restarted process takes first, and which of its first replies are written
// before its writer matched the client's reader, depend on timing: it is written to one request
// at a time until a reply of it reaches the client, and each reply delivered is checked against
// the process's own count of its replies.
TEST_F(LibraryAssumptionsTest, RestartedWritersRepliesAreDroppedUntilTheyPassTheFormerOnes) {
  auto former = StartMatched("20", {"--prefix", prefix_});
  constexpr std::uint32_t kFormer = 4;
  for (std::uint32_t id = 1; id <= kFormer; ++id) client_.Write(id);
  ASSERT_EQ(ReadReports(*former, kFormer, 10.0).size(), kFormer);
  ASSERT_TRUE(WaitFor([&] { return client_.replies().size() == kFormer; }));
  auto latter = Restart(std::move(former), "0");
  std::uint32_t written = kFormer;
  std::vector<std::uint32_t> answered;
  const auto read = [&](double seconds) {
    for (const std::uint32_t id : Ids(ReadReports(*latter, 100, seconds))) answered.push_back(id);
  };
  while (client_.replies().size() == kFormer && written < kFormer + 200) {
    client_.Write(++written);
    read(0.1);
  }
  // The last write reaches the process once it took any; its reply is the last delivered.
  while (answered.empty() || answered.back() != written) {
    const std::size_t before = answered.size();
    read(15.0);
    ASSERT_GT(answered.size(), before)
        << "the restarted process answered " << Text(answered) << "and no more of " << written;
  }
  ASSERT_TRUE(WaitFor([&] { return client_.replies().back().id == written; }))
      << "the restarted process answered " << Text(answered);
  const auto replies = client_.replies();
  // The restarted process's n-th reply has sequence number n: past the former's they come.
  std::vector<std::uint32_t> delivered;
  for (std::size_t i = kFormer; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].writer, replies[0].writer);
    EXPECT_GT(replies[i].sequence, kFormer);
    ASSERT_LE(replies[i].sequence, answered.size());
    EXPECT_EQ(replies[i].id, answered[replies[i].sequence - 1]) << "reply " << replies[i].sequence;
    delivered.push_back(replies[i].id);
  }
  std::cout << "[ library ] the restarted process answered " << Text(answered)
            << "; delivered: " << Text(delivered) << "\n";
  // Once one passed the former's, every later one is delivered.
  ASSERT_FALSE(delivered.empty());
  const auto first = std::find(answered.begin(), answered.end(), delivered.front());
  EXPECT_EQ(delivered, std::vector<std::uint32_t>(first, answered.end()));
  EXPECT_EQ(client_.readers().size(), 1u) << "its request reader was reported again";
  EXPECT_EQ(client_.writers().size(), 1u) << "its reply writer was reported again";
}

// A robot process killed and started again at once in the same participant, its reply writer made
// after other endpoints so that it takes a new entity id. The library takes a participant's
// announcements of its writers in order, by their sequence numbers, and keeps what it took from the
// former process: the participant is not discovered again, and the new reply writer is reported
// only when it is announced past every writer the former process announced (made after another
// writer), once the restarted process's discovery heartbeats, whose count starts again at 1, pass
// the former's. Made after a reader only, it is
// announced as the former reply writer was, first: it is never reported, and the process takes the
// requests and answers them but none of its replies reaches the client. Started again once the
// former was taken for gone (its lease ran out), it is discovered anew and reported.
struct RestartedWriterRow {
  const char* name;
  const char* made_before;  // what the restarted process makes before its reply writer
  bool after_the_lease;     // started again once the former's lease ran out
  bool reported;            // its reply writer is reported and its replies come
};

class RestartedWriterTest : public LibraryAssumptionsTest,
                            public ::testing::WithParamInterface<RestartedWriterRow> {};

TEST_P(RestartedWriterTest, IsReportedOnlyWhenAnnouncedPastTheFormerProcesssWriters) {
  constexpr std::uint32_t kFormer = 3;   // requests the former process answers
  constexpr std::size_t kAnswered = 10;  // requests the restarted process answers
  const RestartedWriterRow& row = GetParam();
  const std::string lease = row.after_the_lease ? "2" : "20";
  auto former = StartMatched(lease, {"--prefix", prefix_});
  for (std::uint32_t id = 1; id <= kFormer; ++id) client_.Write(id);
  ASSERT_EQ(ReadReports(*former, kFormer, 10.0).size(), kFormer);
  ASSERT_TRUE(WaitFor([&] { return client_.replies().size() == kFormer; }));
  ASSERT_EQ(kill(former->pid(), SIGKILL), 0);
  former.reset();
  if (row.after_the_lease) {
    // Taken for gone: its writer's latest report says so. (A 2 s lease may also run out while the
    // peer is starved on a loaded machine, so the reports are not counted.)
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto writers = client_.writers();
          return writers.back().change == MatchChange::kGone;
        },
        15.0));
  }
  const auto restarted = Clock::now();
  auto latter = StartPeer(name_, lease, {"--prefix", prefix_, row.made_before, "1"});
  // One request every 200 ms until it answered 10 and, where they come, a reply of it came.
  std::uint32_t written = kFormer;
  std::vector<std::uint32_t> answered;
  while (written < kFormer + 100 &&
         (answered.size() < kAnswered || (row.reported && client_.replies().size() == kFormer))) {
    client_.Write(++written);
    for (const std::uint32_t id : Ids(ReadReports(*latter, 100, 0.2))) answered.push_back(id);
  }
  ASSERT_GE(answered.size(), kAnswered) << "the restarted process took " << Text(answered);
  const auto writers = client_.writers();
  const auto replies = client_.replies();
  const Handle former_writer = writers[0].endpoint;
  // The restarted process's reply writer, reported matched: another entity of the participant.
  const auto latter_writer =
      std::find_if(writers.begin(), writers.end(), [&](const ClientSide::Report& report) {
        return report.change == MatchChange::kMatched && report.endpoint != former_writer;
      });
  const std::vector<Clock::time_point> discovered = DiscoveredAt(former_writer);
  const auto anew = std::count_if(discovered.begin(), discovered.end(),
                                  [&](Clock::time_point at) { return at >= restarted; });
  std::cout << "[ library ] " << row.name << ": the restarted process answered " << answered.size()
            << " requests of " << written - kFormer << " written; " << replies.size() - kFormer
            << " replies of it came";
  if (latter_writer != writers.end()) {
    std::cout << ", its reply writer reported "
              << std::chrono::duration<double>(latter_writer->at - restarted).count()
              << " s after it started";
  }
  std::cout << "\n";
  if (row.after_the_lease) {
    ASSERT_GE(anew, 1) << "its participant was not discovered anew";
  } else {
    ASSERT_EQ(discovered.size(), 1u) << "its participant was discovered anew";
  }
  if (!row.reported) {
    EXPECT_EQ(writers.size(), 1u) << "its reply writer was reported";
    EXPECT_EQ(replies.size(), kFormer) << "a reply of it came";
    return;
  }
  ASSERT_NE(latter_writer, writers.end()) << "its reply writer was not reported";
  EXPECT_EQ(ParticipantOf(ToEndpointId(latter_writer->endpoint)),
            ParticipantOf(ToEndpointId(former_writer)));
  ASSERT_GT(replies.size(), kFormer);
  for (std::size_t i = kFormer; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].writer, latter_writer->endpoint);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, RestartedWriterTest,
    ::testing::Values(RestartedWriterRow{"made_after_a_writer", "--writer-shift", false, true},
                      RestartedWriterRow{"made_after_a_reader", "--reader-shift", false, false},
                      RestartedWriterRow{"made_after_a_reader_past_the_lease", "--reader-shift",
                                         true, true}),
    [](const ::testing::TestParamInfo<RestartedWriterRow>& info) {
      return std::string(info.param.name);
    });

// A process stopped past its lease has its reader and writer reported gone; once it resumes they
// are reported matched again, with the same GUIDs, after its participant is discovered anew.
TEST_F(LibraryAssumptionsTest, ProcessStoppedPastItsLeaseIsReportedGoneThenBackWithTheSameGuids) {
  auto peer = StartMatched("2", {});
  ASSERT_EQ(kill(peer->pid(), SIGSTOP), 0);
  // At least: the 2 s lease may also run out while the resumed peer is starved on a loaded
  // machine; the first three reports are the ones checked.
  const auto both = [&](MatchChange change, std::size_t count) {
    return Count(client_.readers(), change) >= count && Count(client_.writers(), change) >= count;
  };
  EXPECT_TRUE(WaitFor([&] { return both(MatchChange::kGone, 1); }, 15.0));
  ASSERT_EQ(kill(peer->pid(), SIGCONT), 0);
  EXPECT_TRUE(WaitFor([&] { return both(MatchChange::kMatched, 2); }, 15.0));
  for (const auto& reports : {client_.readers(), client_.writers()}) {
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[1].change, MatchChange::kGone);
    EXPECT_EQ(reports[2].change, MatchChange::kMatched);
    EXPECT_EQ(reports[1].endpoint, reports[0].endpoint);
    EXPECT_EQ(reports[2].endpoint, reports[0].endpoint);
    const std::vector<Clock::time_point> discovered = DiscoveredAt(reports[0].endpoint);
    ASSERT_GE(discovered.size(), 2u) << "the participant was not discovered anew";
    // Discovered anew before its endpoints are matched again; on a loaded machine, maybe even
    // before their gone reports came (the library's threads), which the ledger passes over.
    EXPECT_LE(discovered[0], reports[0].at);
    EXPECT_LE(discovered[1], reports[2].at);
  }
}

// Busy loops at the normal priority, pinned on one CPU, until destroyed.
class BusyLoops {
 public:
  BusyLoops(int count, int cpu) {
    for (int i = 0; i < count; ++i) {
      loops_.emplace_back([this, cpu] {
        Pin(cpu);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (std::thread& loop : loops_) loop.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

  // Pins the calling thread, and the threads it starts from then on, on this CPU.
  static void Pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(set), &set), 0);
  }

  // The last CPU this process may run on.
  static int LastCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) last = cpu;
    }
    return last;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// The library reports a participant before any endpoint of it, and a reader of it gets no write
// whose call returned before that report began: a write may reach a robot only when it was made
// since its participant's discovery. Checked on a client that idles and on one starved (at the
// lowest priority, beside busy loops on its only CPU, its library's threads as well) while one
// robot or 30 join at once, where the library reports a robot's reader a second or more late but
// its participant still first.
struct DiscoveryRow {
  const char* name;
  int busy_loops;  // beside a client pinned on one CPU at nice 19; none: a client left alone
  int robots;      // peers started at once
};

class ParticipantDiscoveryTest : public ::testing::TestWithParam<DiscoveryRow> {};

ParticipantId FromHex(const std::string& hex) {
  ParticipantId participant{};
  for (std::size_t i = 0; i < participant.size(); ++i) {
    participant[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return participant;
}

TEST_P(ParticipantDiscoveryTest, ComesBeforeItsEndpointsAndBeforeAnyWriteTheyGet) {
  constexpr std::size_t kGot = 5;       // writes each peer takes
  constexpr std::uint32_t kBefore = 5;  // writes made before the peers start
  const DiscoveryRow& row = GetParam();
  const auto robots = static_cast<std::size_t>(row.robots);
  const std::string name = UniqueName("discovery");
  // The client's side: its participant, endpoints and writer thread.
  struct Discovered {
    ParticipantId participant;
    Clock::time_point at;
    std::uint32_t written;  // writes whose call had returned
  };
  std::mutex mutex;
  std::vector<Discovered> discovered;
  std::atomic<std::uint32_t> written{0};
  std::atomic<bool> ready{false};
  std::atomic<bool> reported{false};
  std::atomic<bool> stop{false};
  std::vector<ClientSide::Report> readers, writers;
  std::map<std::uint32_t, std::pair<Clock::time_point, Clock::time_point>> writes;
  const int cpu = BusyLoops::LastCpu();
  std::thread client_thread([&] {
    if (row.busy_loops > 0) {
      BusyLoops::Pin(cpu);
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19), 0);
    }
    DefaultNode node("norvak_test_participant_discovery", 0, kTestDomain, kLoopbackOnly);
    const auto subscription =
        ParticipantDiscovery::Of(node.participant())->Subscribe([&](const ParticipantId& p) {
          const Discovered report{p, Clock::now(), written.load()};
          std::lock_guard<std::mutex> lock(mutex);
          discovered.push_back(report);
        });
    ClientSide client(node.participant(), name);
    ready = true;
    while (!stop) {
      client.Write(written + 1);
      ++written;
      reported = client.readers().size() >= robots && client.writers().size() >= robots;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    readers = client.readers();
    writers = client.writers();
    writes = client.writes();
  });
  // Ended however the test ends, after the busy loops.
  const auto join = [&](std::thread* thread) {
    stop = true;
    if (thread->joinable()) thread->join();
  };
  std::unique_ptr<std::thread, decltype(join)> joiner(&client_thread, join);
  std::unique_ptr<BusyLoops> busy;
  // Starved once it made its participant and endpoints. Pinned and at the lowest priority already
  // (so are the library's threads it starts), it may wait long for the CPU while other tests run.
  ASSERT_TRUE(WaitFor([&] { return ready.load(); }, 120.0));
  if (row.busy_loops > 0) busy = std::make_unique<BusyLoops>(row.busy_loops, cpu);
  // Writes made before the peers start are written when no reader of theirs can be there: they
  // get none of them.
  ASSERT_TRUE(WaitFor([&] { return written >= kBefore; }, 60.0));
  // Started from this thread, the peers are neither pinned nor at a low priority; each has a
  // participant prefix of its own, which tells its reports.
  std::vector<std::string> prefixes;
  std::vector<std::unique_ptr<soak::ChildProcess>> peers;
  for (std::size_t i = 0; i < robots; ++i) {
    prefixes.push_back(norvak_test::NewParticipantPrefix());
    peers.push_back(StartPeer(name, "20", {"--prefix", prefixes.back()}, "600"));
  }
  std::vector<std::vector<std::uint32_t>> got;
  const auto read_until = Clock::now() + std::chrono::seconds(300);
  for (const auto& peer : peers) {
    got.push_back(Ids(ReadReports(
        *peer, kGot,
        std::max(0.0, std::chrono::duration<double>(read_until - Clock::now()).count()))));
  }
  // Their endpoints may be reported only later: they are waited for unstarved.
  busy.reset();
  WaitFor([&] { return reported.load(); }, 60.0);
  joiner.reset();
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  const auto report_of = [](const std::vector<ClientSide::Report>& reports,
                            const ParticipantId& participant) -> const ClientSide::Report* {
    for (const ClientSide::Report& report : reports) {
      if (ParticipantOf(ToEndpointId(report.endpoint)) == participant) return &report;
    }
    return nullptr;
  };
  // Robots that got a write whose call returned more than the ledger's former window (500 ms)
  // before their reader's report: counting that window back from the report misses it.
  std::size_t beyond_window = 0, before_discovery = 0;
  double latest_report = 0, most_before_report = 0;
  for (std::size_t i = 0; i < robots; ++i) {
    SCOPED_TRACE("robot " + std::to_string(i + 1) + " of " + std::to_string(robots));
    ASSERT_EQ(got[i].size(), kGot);
    EXPECT_EQ(std::adjacent_find(got[i].begin(), got[i].end(), std::greater_equal<>()),
              got[i].end())
        << "not in order";
    const ParticipantId participant = FromHex(prefixes[i]);
    const ClientSide::Report* reader = report_of(readers, participant);
    const ClientSide::Report* writer = report_of(writers, participant);
    ASSERT_NE(reader, nullptr) << "the peer's reader was not reported";
    ASSERT_NE(writer, nullptr) << "the peer's writer was not reported";
    std::vector<Discovered> of_peer;
    for (const Discovered& report : discovered) {
      if (report.participant == participant) of_peer.push_back(report);
    }
    ASSERT_EQ(of_peer.size(), 1u) << "the peer's participant was not reported discovered once";
    const Discovered& discovery = of_peer[0];
    EXPECT_LE(discovery.at, reader->at) << "its reader was reported first";
    EXPECT_LE(discovery.at, writer->at) << "its writer was reported first";
    EXPECT_GT(got[i].front(), discovery.written)
        << "it got a write whose call returned before its participant's discovery";
    if (got[i].front() <= discovery.written) ++before_discovery;
    const auto& oldest = writes.at(got[i].front());
    const double before_report = ms(reader->at - oldest.second);
    if (before_report > middleware::ReplyLedger::kReportDelayMs) ++beyond_window;
    latest_report = std::max(latest_report, ms(reader->at - discovery.at));
    most_before_report = std::max(most_before_report, before_report);
    if (robots == 1) {
      std::cout << "[ library ] " << row.name << ": reader reported "
                << ms(reader->at - discovery.at) << " ms and writer "
                << ms(writer->at - discovery.at)
                << " ms after the discovery; the oldest write got, " << got[i].front() << " ("
                << discovery.written << " had returned at the discovery), began "
                << ms(oldest.first - discovery.at) << " ms and returned "
                << ms(oldest.second - discovery.at) << " ms after the discovery, and returned "
                << -before_report << " ms after the reader's report\n";
    }
  }
  std::cout << "[ library ] " << row.name << ", " << robots << " robots: readers reported up to "
            << latest_report << " ms after their discovery; " << beyond_window
            << " got a write that returned more than " << middleware::ReplyLedger::kReportDelayMs
            << " ms before their reader's report (the most: " << most_before_report << " ms); "
            << before_discovery << " got one that returned before its participant's discovery\n";
}

const auto kDiscoveryRowName = [](const ::testing::TestParamInfo<DiscoveryRow>& info) {
  return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(Clients, ParticipantDiscoveryTest,
                         ::testing::Values(DiscoveryRow{"idle", 0, 1},
                                           DiscoveryRow{"starved", 12, 1}),
                         kDiscoveryRowName);
// 30 robots joining at once, for a figure rather than for each run: starved, the client takes a
// minute or more to report them (beside 12 busy loops it reported none in 5 minutes here). Run
// with --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_ThirtyRobots, ParticipantDiscoveryTest,
                         ::testing::Values(DiscoveryRow{"idle", 0, 30},
                                           DiscoveryRow{"starved", 4, 30}),
                         kDiscoveryRowName);

}  // namespace
}  // namespace middleware
}  // namespace norvak
