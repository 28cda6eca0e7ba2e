// A small message type with its type support, so the middleware can be exercised without the
// robot's message packages.
#pragma once

#include <fastdds/dds/topic/TopicDataType.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace norvak_test {
namespace msg {

struct Probe {
  uint32_t id = 0;
  std::string text;
  std::vector<double> values;

  bool operator==(const Probe& o) const {
    return id == o.id && text == o.text && values == o.values;
  }
};

class ProbePubSubType : public eprosima::fastdds::dds::TopicDataType {
 public:
  using type = Probe;

  ProbePubSubType();
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override;
  void* createData() override { return new Probe(); }
  void deleteData(void* data) override { delete static_cast<Probe*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

// The same record on a keyed topic (key: id), so that instances can be disposed.
class KeyedProbePubSubType : public ProbePubSubType {
 public:
  KeyedProbePubSubType();
  bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle, bool) override;
};

// Registers under an empty name, which the participant refuses; its topics cannot be made.
class UnnamedProbePubSubType : public ProbePubSubType {
 public:
  UnnamedProbePubSubType() { setName(""); }
};

}  // namespace msg
}  // namespace norvak_test
