// Writes a starting corpus for each decoder fuzz target: small valid samples in both
// encodings and byte orders. Usage: fuzz_seeds <corpus root>
#include <fstream>
#include <string>
#include <vector>

#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"

namespace {

using namespace norvak::msgs::cdr;

// Writes four files into dir, one for each pairing of encoding and byte order; dir must already
// exist, since ofstream does not create directories.
template <class T>
void write_seeds(const std::string& dir, const T& record) {
  // Each instantiation has its own counter, and every call here uses a different type, so each
  // directory gets seed_0 through seed_3.
  static int counter = 0;
  for (Encoding e : {Encoding::kXcdr1, Encoding::kXcdr2}) {
    for (ByteOrder o : {ByteOrder::kLittle, ByteOrder::kBig}) {
      const std::vector<std::uint8_t> bytes = encode(record, e, o);
      std::ofstream out(dir + "/seed_" + std::to_string(counter++), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with code 2 unless exactly one corpus root is given.
  if (argc != 2) return 2;
  const std::string root = argv[1];

  oxa_msgs::msg::RealtimeStates states;
  // The values fill the first three members of system_status in declaration order.
  states.system_status = {true, 3, 9};
  write_seeds(root + "/realtime_states", states);

  oxa_msgs::msg::RPCReply reply;
  reply.procedure_id = 7;
  reply.success = true;
  reply.int_container = {1, 2};
  reply.float_container = {0.5f};
  reply.string_container = {"a", "bc"};
  reply.raw_bytes_container = {1, 2, 3};
  reply.tool_params.name = "tool";
  write_seeds(root + "/operation_reply", reply);

  norvak_vyk_msgs::msg::RPCReply query;
  query.request_id = 3;
  // The empty string gives the corpus a zero-length element.
  query.string_container = {"abc", ""};
  query.float_container = {1.0f, 2.0f};
  write_seeds(root + "/data_query_reply", query);

  norvak_vyk_msgs::msg::EventLog log;
  log.level = 2;
  // A negative id puts a signed value in the seed.
  log.id = -1;
  log.description = "desc";
  write_seeds(root + "/event_log", log);

  norvak_vyk_msgs::msg::AllBasicStreamData stream;
  stream.joint_groups = {3, 4};
  // Only the first joint entry gets torque values; the second joint entry and the single cartesian
  // entry keep their defaults.
  stream.joint_data.resize(2);
  stream.joint_data[0].torque = {1.0f, 2.0f};
  stream.cartesian_data.resize(1);
  write_seeds(root + "/stream_data", stream);
  return 0;
}
