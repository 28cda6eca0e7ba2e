// Two robots of one serial answer the same requests (an old simulator still running beside a
// new one): a call may fail while both answer, but never takes the other robot's reply to an
// earlier request as its answer; once one robot is gone, the next call gets its own answer, the
// second at the latest.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/rpc_test_fixture.h"

namespace norvak::test {
namespace {

using sim::Channel;
using sim::FaultRule;

constexpr uint16_t kPose = 53;
constexpr uint16_t kPlanInfo = 3;

struct Row {
  const char* name;
  // Replies of the first robot come this late (0: in time), so that they overtake nothing
  // of the second's but arrive while later calls wait.
  int first_delay_ms;
  int calls_per_thread;
};

class TwoRobotsOneSerialTest : public ::testing::TestWithParam<Row> {
 protected:
  TwoRobotsOneSerialTest() : node_("norvak_oxa_default_node", 0, 10, {"127.0.0.1"}) {}

  void SetUp() override {
    serial_ = sim::UniqueSerial();
    first_ = StartRobot();
    ASSERT_EQ(ops_.Init(node_, first_->topic_suffix()).code, 100000);
    ASSERT_EQ(data_.Init(node_, first_->topic_suffix()).code, 100000);
    ASSERT_TRUE(AnsweredWithin(20));
  }

  // A robot of the serial that answers a pose query with the number the query's name carries.
  std::unique_ptr<sim::SimRobot> StartRobot() {
    sim::SimRobotOptions options = sim::SimRobotOptions::ForTests();
    options.serial = serial_;
    auto robot = std::make_unique<sim::SimRobot>(options);
    robot->SetOperationReplyHook(
        kPose, [](const oxa_msgs::msg::RPCRequest& request, oxa_msgs::msg::RPCReply& reply) {
          const std::string& name = request.string_args.empty() ? "" : request.string_args[0];
          const float number = name.empty() ? -1.0f : std::stof(name.substr(name.find('-') + 1));
          reply.success = true;
          reply.float_container = {number, 0, 0, 1, 0, 0, 0};
        });
    return robot;
  }

  // One pose query named with a fresh number: true when answered with that number; an answer
  // with another number fails the test.
  bool OwnAnswer() {
    const int number = ++numbers_;
    std::array<double, 7> pose{};
    if (ops_.RequestWorkCoordPose("call-" + std::to_string(number), pose).code != 100000) {
      return false;
    }
    EXPECT_EQ(static_cast<int>(pose[0]), number) << "a call took another call's answer";
    return static_cast<int>(pose[0]) == number;
  }

  bool AnsweredWithin(int calls) {
    for (int i = 0; i < calls; ++i) {
      if (OwnAnswer()) return true;
    }
    return false;
  }

  std::string serial_;
  std::atomic<int> numbers_{0};
  middleware::DefaultNode node_;
  oxa_impl::OperationsRPC ops_;
  oxa_impl::VYKDataRpc data_;
  std::unique_ptr<sim::SimRobot> first_;
  std::unique_ptr<sim::SimRobot> second_;
};

TEST_P(TwoRobotsOneSerialTest, NoCallTakesTheOtherRobotsReply) {
  const Row& row = GetParam();
  second_ = StartRobot();
  if (row.first_delay_ms > 0) {
    FaultRule late{FaultRule::Kind::kDelay};
    late.delay = std::chrono::milliseconds(row.first_delay_ms);
    first_->InjectFault(Channel::kOperations, kPose, late);
  }
  // Both robots get the requests before the checks start.
  const auto start = std::chrono::steady_clock::now();
  while (second_->request_count(Channel::kOperations, kPose) == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    (void)OwnAnswer();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(second_->request_count(Channel::kOperations, kPose), 0u);
  // Two threads query poses, a third plan information, all at once.
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < row.calls_per_thread; ++i) answered += OwnAnswer() ? 1 : 0;
    });
  }
  std::thread plans([&] {
    std::vector<std::string> list;
    while (!done) (void)data_.RequestStringList(kPlanInfo, list);
  });
  for (std::thread& thread : threads) thread.join();
  done = true;
  plans.join();
  std::cout << "[ two robots ] " << row.name << ": " << answered << " of "
            << 2 * row.calls_per_thread << " calls answered\n";

  first_.reset();
  EXPECT_TRUE(OwnAnswer() || OwnAnswer()) << "no own answer in two calls after one robot went";
}

INSTANTIATE_TEST_SUITE_P(Robots, TwoRobotsOneSerialTest,
                         ::testing::Values(Row{"both_in_time", 0, 300}, Row{"first_late", 2, 300}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace norvak::test
