// A simulated robot controller: the peer of the client on the real wire (DDS domain 10,
// UDPv4 on loopback, the robot's topics, type names and encodings). It answers every
// remote procedure from a table, streams real-time states and robot data, publishes
// event-log entries on demand, counts heartbeats and requests and, for tests, records every
// request and motion command so that a test can assert the exact payload the client sent.
//
// In-process use (GoogleTest fixture):
//   norvak::sim::SimRobot robot(norvak::sim::SimRobotOptions::ForTests());
//   ... connect a client to robot.serial() ...
//   EXPECT_EQ(robot.operation_requests(7).back().int_args, std::vector<int32_t>{1});
// Each SimRobot uses its own serial number (UniqueSerial() by default), so tests that run
// in parallel never see each other's traffic. The constructor returns once every endpoint
// exists; the destructor stops the threads and deletes the endpoints.
//
// Separate process: the executable norvak_sim_robot (--serial, --rate-hz, ...) prints a
// line starting with "ready" once its endpoints exist and runs until SIGINT or SIGTERM.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "msgs/oxa_msgs/msg/ToolParams.h"
#include "sim/motion_state.h"
#include "sim/safety_settings.h"

namespace norvak::sim {

// The two request/reply channels: operations ("norvak_oxa/RPC/") and data queries
// ("norvak_vyk/non_stream_rpc/"). They number their procedures independently.
enum class Channel { kOperations, kDataQuery };

// The two periodic streams of the robot.
enum class Stream { kRealtimeStates, kBasicData };

// A fault injected into the replies of one procedure id of one channel.
struct FaultRule {
  enum class Kind {
    kRefuse,           // reply with success false (id echoed, containers as usual)
    kWrongId,          // reply with success true but another id (`wrong_id`)
    kDrop,             // no reply at all: the client runs into its time-out
    kDelay,            // the normal reply, sent `delay` late
    kShortContainers,  // the last entry of every non-empty container removed
    kLongContainers,   // one more entry in every container (0, 0.0f, "extra")
    kEmptyString,      // an empty string appended to the string container
    kWrongFileName,    // string_container[0] names another file than requested
    kWrongCrc,         // int_container[0] (the CRC-32 of a download) with one bit flipped
  };
  Kind kind = Kind::kRefuse;
  // Added before sending the reply, for every kind but kDrop (kDelay uses only this). The
  // channel's later replies wait behind a delayed one: the robot answers in order.
  std::chrono::milliseconds delay{0};
  // The id echoed by kWrongId; 0 means the request's id + 1.
  uint32_t wrong_id = 0;
  // Number of replies affected before the fault clears itself; -1: until cleared.
  int times = -1;
};

// The ids of the default robot's devices and their parameters (see SimRobotOptions).
inline constexpr const char* kGripperDevice = "Gripper-1";
inline constexpr const char* kConveyorDevice = "Conveyor-1";

struct SimRobotOptions {
  // Serial number "<model>-<digits>"; empty: a fresh UniqueSerial().
  std::string serial;
  // Interfaces the UDPv4 transports may use: loopback only.
  std::vector<std::string> allow_list{"127.0.0.1"};
  uint32_t domain_id = 10;
  // Publication rates of the two streams, in Hz.
  double rt_states_rate_hz = 1000.0;
  double basic_data_rate_hz = 1000.0;
  // Whether both streams start at once (else ResumeStream starts them).
  bool streams_on_start = true;
  // Version text of procedure 3.
  std::string software_version = "v2.0";
  // Joint groups streamed, each with `joints_per_group` arm joints (no external axes).
  std::vector<uint16_t> joint_groups{2};
  std::size_t joints_per_group = 7;
  // External axes (DoF_e) of every group, streamed and limited before its arm joints.
  std::size_t external_axes = 0;
  // true: drives enabled, safety board NORMAL, system STOPPED_EXTERNAL_AUTO (READY).
  // false: safety board CAT_1_STOP (NOT_ENABLED) until procedure 1 enables the drives.
  bool enabled_on_start = true;
  // How long a plan or a primitive keeps the program running.
  std::chrono::milliseconds plan_duration{400};
  std::chrono::milliseconds primitive_duration{400};
  // Time a joint needs for a non-real-time joint move, at most.
  std::chrono::milliseconds move_duration{300};
  // Folder holding robot.urdf and the meshes it names; empty: the built-in data folder.
  std::string data_dir;
  // Keeps every request and motion command for operation_requests(), query_requests() and
  // motion_commands(). Off, only the counts are kept, so a robot that runs for hours (the
  // standalone simulator) stays in flat memory.
  bool record_requests = false;

  // Options for tests: a unique serial, streams at 250 Hz, short plans and moves, every
  // request recorded.
  static SimRobotOptions ForTests();
};

class SimRobot {
 public:
  using OperationReplyHook =
      std::function<void(const oxa_msgs::msg::RPCRequest&, oxa_msgs::msg::RPCReply&)>;
  using QueryReplyHook =
      std::function<void(const norvak_vyk_msgs::msg::RPCRequest&, norvak_vyk_msgs::msg::RPCReply&)>;
  using RealtimeStatesHook = std::function<void(oxa_msgs::msg::RealtimeStates&)>;
  using BasicDataHook = std::function<void(norvak_vyk_msgs::msg::AllBasicStreamData&)>;
  using MotionCommandsHook = std::function<void(const oxa_msgs::msg::MotionCommands&)>;

  // Creates the participants and every endpoint and starts the streams and the request
  // workers. Throws std::runtime_error when an endpoint cannot be created.
  explicit SimRobot(SimRobotOptions options = SimRobotOptions::ForTests());
  ~SimRobot();
  SimRobot(const SimRobot&) = delete;
  SimRobot& operator=(const SimRobot&) = delete;

  const std::string& serial() const;
  // The serial number with every '-' replaced by '_', as in the topic names.
  std::string topic_suffix() const;
  const SimRobotOptions& options() const;

  // ---- What the client sent -------------------------------------------------------
  // Every request received, with all its fields, in order of arrival (empty unless
  // `record_requests`; the counts and waits below work either way).
  std::vector<oxa_msgs::msg::RPCRequest> operation_requests() const;
  std::vector<oxa_msgs::msg::RPCRequest> operation_requests(uint16_t procedure_id) const;
  std::vector<norvak_vyk_msgs::msg::RPCRequest> query_requests() const;
  std::size_t request_count(Channel channel, uint16_t id) const;
  // Requests of every id received on the channel.
  std::size_t request_count(Channel channel) const;
  // Waits until at least `count` requests with this id arrived since the last ClearRecords.
  bool WaitForRequests(Channel channel, uint16_t id, std::size_t count,
                       std::chrono::milliseconds timeout) const;
  // Every motion-command sample received, in order of arrival.
  std::vector<oxa_msgs::msg::MotionCommands> motion_commands() const;
  std::size_t motion_command_count() const;
  bool WaitForMotionCommands(std::size_t count, std::chrono::milliseconds timeout) const;
  uint64_t heartbeat_count() const;
  bool WaitForHeartbeats(uint64_t count, std::chrono::milliseconds timeout) const;
  // Forgets recorded requests, motion commands and heartbeats.
  void ClearRecords();

  // ---- Fault injection --------------------------------------------------------------
  void InjectFault(Channel channel, uint16_t id, FaultRule fault);
  void ClearFault(Channel channel, uint16_t id);
  void ClearFaults();
  // Sends at once every reply a delay still holds back, in the order they were to leave.
  void SendDelayedRepliesNow();
  // Runs on every reply of this id after the table built it (and before faults apply);
  // it may change any field. An empty function removes the hook.
  void SetOperationReplyHook(uint16_t procedure_id, OperationReplyHook hook);
  void SetQueryReplyHook(uint16_t request_id, QueryReplyHook hook);

  // ---- Streams and events ---------------------------------------------------------------
  // Returns once no sample of the stream is being written: none is published after it until
  // ResumeStream (called from a stream hook, it stops the stream after the sample at hand).
  void StopStream(Stream stream);
  void ResumeStream(Stream stream);
  bool stream_running(Stream stream) const;
  // Samples published on the stream since start.
  uint64_t published_count(Stream stream) const;
  // Edits every sample right before it is published (set any field). Empty: removed.
  void SetRealtimeStatesHook(RealtimeStatesHook hook);
  void SetBasicDataHook(BasicDataHook hook);
  // Runs on the receiving thread for every motion-command sample before the robot applies
  // it (e.g. to time its arrival). Empty: removed.
  void SetMotionCommandsHook(MotionCommandsHook hook);
  // Publishes one event-log entry (reliably), after waiting up to `match_timeout` for a
  // reader of the event log; returns false when no reader matched or the write failed.
  bool PublishEvent(const norvak_vyk_msgs::msg::EventLog& event,
                    std::chrono::milliseconds match_timeout = std::chrono::seconds(3));
  bool PublishEvent(uint16_t level, int32_t id, const std::string& description,
                    const std::string& consequences = "", const std::string& probable_causes = "",
                    const std::string& recommended_actions = "");
  // Waits until a client's operation-reply reader and real-time-states reader are both
  // matched (any client, lite or full); false after `timeout`.
  bool WaitForClient(std::chrono::milliseconds timeout) const;

  // ---- Robot information (procedures 3 and 6; seen by clients that connect afterwards) ---
  // Version text of procedure 3 and of the robot information.
  void SetServerVersion(const std::string& version);
  // One joint limit of the robot information (joint index over external axes, then arm
  // joints); e.g. a zero tau_max, which a client must refuse. Out of range: no effect.
  enum class JointLimit { kQMin, kQMax, kDqMax, kTauMax };
  void SetJointLimit(JointLimit limit, std::size_t joint, float value);

  // ---- Robot state (read and set; every setter shows in the next stream sample) ----------
  uint16_t ctrl_mode() const;
  void SetCtrlMode(uint16_t mode);
  uint16_t system_state() const;
  void SetSystemState(uint16_t state);
  int16_t safety_state() const;
  void SetSafetyState(int16_t state);
  void SetSafetyInput(std::size_t index, bool value);  // 7: e-stop engaged, 5: enabling button
  void SetDigitalInput(std::size_t index, bool value);
  bool program_running() const;
  void SetProgramRunning(bool running);
  void SetTimelinessFailures(uint64_t count);
  void SetGripperStates(float width, float force, bool is_moving);
  // Link positions of one joint group (radians; external axes first, then the arm joints);
  // stops any motion of the group.
  std::vector<double> joint_positions(uint16_t group = 2) const;
  void SetJointPositions(const std::vector<double>& q, uint16_t group = 2);
  // Holds these link and motor velocities in the stream (e.g. to keep a group "moving")
  // until called with an empty list.
  void SetJointVelocities(const std::vector<double>& dq, uint16_t group = 2);
  void SetServerTime(int32_t sec, uint32_t nanosec);  // freezes server_time; sec < 0: live clock
  // How long a fault takes to go after the clear-fault procedure (2): zero (the default) at
  // once, std::nullopt never.
  void SetFaultClearDelay(std::optional<std::chrono::milliseconds> delay);
  // Whether procedure 9 left the brakes of this joint group engaged.
  bool brakes_engaged(uint16_t group = 2) const;

  // ---- Stored robot data (what the procedures changed) ----------------------------------
  std::vector<std::string> plans() const;
  void SetPlans(std::vector<std::string> names);
  std::string running_plan() const;
  uint32_t velocity_scale() const;
  // Name -> value text, as procedure 11 reports them ("name = value").
  std::map<std::string, std::string> global_variables() const;
  void SetGlobalVariable(const std::string& name, const std::string& value_text);
  std::vector<std::string> tools() const;
  std::string active_tool() const;
  std::vector<std::string> work_coords() const;
  // A stored tool's parameters and a stored work coordinate's pose; false when not stored.
  bool tool_params(const std::string& name, oxa_msgs::msg::ToolParams& params) const;
  bool work_coord_pose(const std::string& name, std::array<float, 7>& pose) const;
  // Payload identification: an identification plan starts `start_delay` after procedure 22
  // accepted it (never when `starts` is false), keeps the program running for `duration`,
  // and only then becomes the result of procedure 37 (the result per plan: with or without a
  // mounted tool). payload_result() is what procedure 37 reports now.
  void SetPayloadIdentification(std::chrono::milliseconds start_delay,
                                std::chrono::milliseconds duration, bool starts = true);
  void SetPayloadIdentificationResult(bool tool_mounted, const oxa_msgs::msg::ToolParams& result);
  oxa_msgs::msg::ToolParams payload_result() const;
  std::size_t payload_identifications_completed() const;
  // The safety settings as procedures 100 to 103 left them.
  SimSafetySettings safety_settings() const;
  bool device_enabled(const std::string& device) const;
  void SetDeviceConnected(const std::string& device, bool connected);
  // Sets one parameter of a device, adding the device (disabled, connected) and the
  // parameter when missing. The value goes in the one container that carries its kind; all
  // three empty: a parameter without a value. Unsupported: the robot refuses to report it.
  void SetDeviceParam(const std::string& device, const std::string& name, std::vector<int32_t> ints,
                      std::vector<float> floats, std::vector<std::string> strings,
                      bool supported = true);
  void RemoveDeviceParam(const std::string& device, const std::string& name);
  // The parameter's value as the robot would report it: ints, floats, strings.
  std::vector<float> device_param_reals(const std::string& device, const std::string& name) const;
  std::vector<int32_t> device_param_ints(const std::string& device, const std::string& name) const;
  // Joint-torque-sensor calibration: makes the next calibration primitive end in a fault
  // (system state FAULT_EXTERNAL_AUTO); counts the results saved by procedure 110; the group
  // and the link positions (rad, external axes first) at which the last saved offsets were
  // measured.
  void FailNextTorqueCalibration(bool fail = true);
  std::size_t torque_calibrations_saved() const;
  uint16_t torque_calibration_group() const;
  std::vector<double> torque_calibration_posture() const;
  // Files held by the robot: trajectory files and project files (P.proj, P.plan).
  std::vector<uint8_t> file(const std::string& name) const;
  bool has_file(const std::string& name) const;
  // Stores a file: a trajectory file, or a project file (listed as project P once both
  // P.proj and P.plan are there).
  void PutFile(const std::string& name, std::vector<uint8_t> contents);
  // Last values of procedure 8 (24 entries, -1 where never set).
  std::vector<int32_t> digital_outputs() const;
  // Settings received by procedures 13, 14, 70-76 and 80-82, as the robot stored them.
  SimSettings settings() const;
  // The robot's URDF as served by procedure 5 (under serial() + ".urdf").
  std::string urdf() const;
  // Serves another URDF from now on (e.g. one with hostile link names); the meshes stay.
  void SetUrdf(std::string urdf);
  // Stores a mesh under the remote name a URDF gives it (without "package://").
  void PutMesh(const std::string& name, std::vector<uint8_t> contents);
  std::vector<std::string> mesh_names() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A serial number "<model>-<digits>" that no other SimRobot of this machine uses.
std::string UniqueSerial(const std::string& model = "Vorna4");

// CRC-32 of IEEE 802.3 over the bytes (0 for none).
uint32_t Crc32(const std::vector<uint8_t>& bytes);

}  // namespace norvak::sim
