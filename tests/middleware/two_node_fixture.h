// A fixture with two participants for the whole suite: one for the endpoints under test and
// one for their peers, since a participant holds a topic name only once.
#pragma once

#include <gtest/gtest.h>

#include "middleware/default_node.h"
#include "test_support.h"

namespace norvak_test {

class TwoNodeFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    local_ =
        new norvak::middleware::DefaultNode("norvak_test_local", 0, kTestDomain, kLoopbackOnly);
    remote_ =
        new norvak::middleware::DefaultNode("norvak_test_remote", 0, kTestDomain, kLoopbackOnly);
  }
  static void TearDownTestSuite() {
    delete remote_;
    delete local_;
  }
  static eprosima::fastdds::dds::DomainParticipant* local() { return local_->participant(); }
  static eprosima::fastdds::dds::DomainParticipant* remote() { return remote_->participant(); }

 private:
  inline static norvak::middleware::DefaultNode* local_ = nullptr;
  inline static norvak::middleware::DefaultNode* remote_ = nullptr;
};

}  // namespace norvak_test
