#include "api/robot.h"

#include <pthread.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "base/cancellation_held_off.h"
#include "middleware/log.h"

#include "api/param_text.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace {
// Read by the constructor, which may still run while the program exits: never destroyed.
constexpr const char* kServerVersion = "v2.0";
}  // namespace

const std::string kCompatibleVersion = kServerVersion;

const std::map<JointGroup, std::string>& JointGroupNameTable() {
  static const auto* const names = new std::map<JointGroup, std::string>{
      {JointGroup::UNKNOWN, "UNKNOWN"},
      {JointGroup::ARMS, "ARMS"},
      {JointGroup::ARM_1, "ARM_1"},
      {JointGroup::ARM_2, "ARM_2"},
  };
  return *names;
}

const std::map<OperationalStatus, std::string>& OpStatusNameTable() {
  static const auto* const names = new std::map<OperationalStatus, std::string>{
      {OperationalStatus::UNKNOWN, "Unknown status"},
      {OperationalStatus::READY, "Ready"},
      {OperationalStatus::BOOTING, "System booting"},
      {OperationalStatus::ESTOP_NOT_RELEASED, "E-Stop not released"},
      {OperationalStatus::NOT_ENABLED, "Not enabled"},
      {OperationalStatus::RELEASING_BRAKE, "Releasing brakes"},
      {OperationalStatus::MINOR_FAULT, "Minor fault occurred"},
      {OperationalStatus::CRITICAL_FAULT, "Critical fault occurred"},
      {OperationalStatus::IN_REDUCED_STATE, "In reduced state"},
      {OperationalStatus::IN_RECOVERY_STATE, "In recovery state"},
      {OperationalStatus::IN_MANUAL_MODE, "In Manual mode"},
      {OperationalStatus::IN_AUTO_MODE, "In regular Auto mode"},
  };
  return *names;
}

const std::map<JointGroup, std::string> kJointGroupNames = JointGroupNameTable();
const std::map<OperationalStatus, std::string> kOpStatusNames = OpStatusNameTable();

const std::map<Mode, std::string> kModeNames = {
    {Mode::UNKNOWN, "UNKNOWN"},
    {Mode::IDLE, "IDLE"},
    {Mode::RT_JOINT_TORQUE, "RT_JOINT_TORQUE"},
    {Mode::RT_JOINT_IMPEDANCE, "RT_JOINT_IMPEDANCE"},
    {Mode::NRT_JOINT_IMPEDANCE, "NRT_JOINT_IMPEDANCE"},
    {Mode::RT_JOINT_POSITION, "RT_JOINT_POSITION"},
    {Mode::NRT_JOINT_POSITION, "NRT_JOINT_POSITION"},
    {Mode::NRT_PLAN_EXECUTION, "NRT_PLAN_EXECUTION"},
    {Mode::NRT_PRIMITIVE_EXECUTION, "NRT_PRIMITIVE_EXECUTION"},
    {Mode::RT_CARTESIAN_MOTION_FORCE, "RT_CARTESIAN_MOTION_FORCE"},
    {Mode::NRT_CARTESIAN_MOTION_FORCE, "NRT_CARTESIAN_MOTION_FORCE"},
    {Mode::NRT_SUPER_PRIMITIVE, "NRT_SUPER_PRIMITIVE"},
};

namespace {

constexpr std::size_t kEstopInput = 7;
constexpr std::size_t kEnablingButtonInput = 5;
// Largest motor-side joint velocity magnitude that counts as standing still.
constexpr double kStandStillVelocity = 0.017;

// Nominal stiffness of one family of models: Cartesian (linear part first) and per joint of
// the manipulator.
struct NominalStiffness {
  std::array<double, kCartDoF> cartesian;
  std::vector<double> joints;
};

// By robot-model id. The tables are never destroyed: a constructor under way while the program
// exits still reads them.
const NominalStiffness& StiffnessOf(int model) {
  static const auto& kVorna4Stiffness = *new NominalStiffness{
      {10000, 10000, 10000, 1500, 1500, 1500}, {6000, 6000, 4200, 4200, 1500, 1500, 1500}};
  static const auto& kVorna10Stiffness = *new NominalStiffness{
      {20000, 20000, 20000, 3000, 3000, 3000}, {12000, 12000, 10000, 10000, 5000, 5000, 5000}};
  static const auto& kMirvaneStiffness =
      *new NominalStiffness{{15000, 15000, 15000, 0, 0, 0}, {6000, 6000, 6000}};
  static const auto& kTaluseLStiffness = *new NominalStiffness{
      {15000, 15000, 15000, 2000, 2000, 2000}, {8500, 8500, 8500, 8500, 2000, 2000, 2000}};
  static const auto& kTaluseHStiffness = *new NominalStiffness{
      {30000, 30000, 30000, 4000, 4000, 4000}, {22000, 22000, 22000, 22000, 4000, 4000, 4000}};
  switch (model) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      return kVorna4Stiffness;
    case 6:
    case 7:
      return kVorna10Stiffness;
    case 8:
      return kMirvaneStiffness;
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
      return kTaluseLStiffness;
    case 10:
      return kTaluseHStiffness;
    default:
      throw std::logic_error("[norvak::oxa::Robot] Unsupported robot model");
  }
}

// One entry per joint: +inf for each external axis, then the model's list for the
// manipulator joints, cut to DoF_m or, for a manipulator with more joints than the list,
// continued with the list's last (wrist) value. So K_q_nom always has DoF entries.
std::vector<double> JointStiffness(const NominalStiffness& nominal, const RobotInfo& info) {
  std::vector<double> k(info.DoF_e, std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < info.DoF_m; ++i) {
    k.push_back(i < nominal.joints.size() ? nominal.joints[i] : nominal.joints.back());
  }
  // DoF is DoF_m + DoF_e as the client core checks; keep the length exact regardless.
  k.resize(info.DoF, std::numeric_limits<double>::infinity());
  return k;
}

bool SerialFormatValid(const std::string& sn) {
  std::size_t underscores = 0;
  std::size_t dashes = 0;
  for (char c : sn) {
    if (c == '_') ++underscores;
    if (c == '-') ++dashes;
  }
  // A NUL would end the serial early in the topic names, so that another robot could answer.
  return !sn.empty() && sn.find('\0') == std::string::npos &&
         ((underscores == 1 && dashes == 0) || (dashes == 1 && underscores == 0));
}

std::string NormalisedSerial(const std::string& sn) {
  std::string out;
  out.reserve(sn.size());
  for (char c : sn) {
    if (c == ' ') continue;
    out.push_back(c == '_' ? '-' : c);
  }
  return out;
}

// A limit list is valid when it covers every joint and no entry is (nearly) zero.
bool LimitsValid(const RobotInfo& info) {
  const double eps = std::numeric_limits<double>::epsilon();
  for (const std::vector<double>* list : {&info.q_min, &info.q_max, &info.dq_max, &info.tau_max}) {
    if (list->size() < info.DoF) return false;
    for (std::size_t i = 0; i < info.DoF; ++i) {
      if (std::fabs((*list)[i]) < eps) return false;
    }
  }
  return true;
}

}  // namespace

// ---- Construction ----

Robot::Robot(const std::string& robot_sn,
             const std::vector<std::string>& network_interface_whitelist, bool verbose,
             bool lite) try
    : pimpl_(std::make_unique<Impl>()) {
  // A cancellation of the calling thread acts between the steps (the endpoints' set-up, the
  // wait for the robot, each exchange), never inside one: the client core makes and tears
  // down its endpoints, and each exchange runs, with cancellation held off.
  Impl& impl = *pimpl_;
  using RobotModel = Impl::RobotModel;
  impl.model_names = {
      {RobotModel::Unknown, "Unknown"},     {RobotModel::Vorna4, "Vorna4"},
      {RobotModel::Vorna4s, "Vorna4s"},     {RobotModel::Vorna4R, "Vorna4R"},
      {RobotModel::Vorna4sR, "Vorna4sR"},   {RobotModel::Vorna4M, "Vorna4M"},
      {RobotModel::Vorna10, "Vorna10"},     {RobotModel::Vorna10s, "Vorna10s"},
      {RobotModel::Mirvane, "Mirvane"},     {RobotModel::TaluseL, "TaluseL"},
      {RobotModel::TaluseH, "TaluseH"},     {RobotModel::Duomira, "Duomira"},
      {RobotModel::PEXACore, "PEXACore"},   {RobotModel::PEXAPlus, "PEXAPlus"},
      {RobotModel::PEXAUltra, "PEXAUltra"},
  };
  impl.verbose = verbose;
  impl.lite = lite;

  if (verbose) {
    middleware::log::info("| | | | | | | | | |  Norvak OXA {}  | | | | | | | | | |",
                          kServerVersion);
  }
  if (lite)
    middleware::log::warn("[norvak::oxa::Robot] This lite instance has limited functionalities");

  if (!SerialFormatValid(robot_sn)) {
    throw std::invalid_argument(
        "[norvak::oxa::Robot] Format of the provided robot serial number [" +
        PrintableText(robot_sn) + "] is invalid");
  }
  const std::string serial = NormalisedSerial(robot_sn);
  const std::string prefix = serial.substr(0, serial.find('-'));
  impl.robot_model = RobotModel::Unknown;
  for (const auto& [model, name] : impl.model_names) {
    if (name == prefix) impl.robot_model = model;
  }
  if (impl.robot_model == RobotModel::Unknown) {
    throw std::logic_error("[norvak::oxa::Robot] Robot model [" + prefix + "] is not supported");
  }

  impl.client = std::make_shared<norvak::oxa_impl::OXAClient>(network_interface_whitelist, verbose);
  impl.client->Init(serial, lite);

  pthread_testcancel();
  std::string server_version;
  if ((impl.client->operations_rpc.RequestServerVersion(server_version)).code != kZelOk) {
    throw std::runtime_error("[norvak::oxa::Robot] Failed to sync server version");
  }
  if (server_version != kServerVersion) {
    throw std::logic_error(
        "[norvak::oxa::Robot] Version of this client is incompatible with robot [" + serial + "]");
  }

  pthread_testcancel();
  if ((impl.client->operations_rpc.RequestRobotInfo(impl.info)).code != kZelOk) {
    throw std::runtime_error("[norvak::oxa::Robot] Failed to obtain robot information");
  }
  impl.info.serial_num = serial;
  impl.info.model_name = impl.model_names.at(impl.robot_model);

  const NominalStiffness& nominal = StiffnessOf(static_cast<int>(impl.robot_model));
  impl.info.K_q_nom = JointStiffness(nominal, impl.info);
  impl.info.K_x_nom = nominal.cartesian;

  if (!LimitsValid(impl.info)) {
    throw std::logic_error(
        "[norvak::oxa::Robot] One or more robot joint limits received from server are invalid");
  }
  // Every joint group streams one value per joint of the robot; states() refuses other lengths.
  impl.client->vyk_data_stream.SetJointCount(impl.info.DoF);
  if (verbose) middleware::log::info("[norvak::oxa::Robot] Initialization complete");
} catch (...) {
  // The members are torn down by now. A cancellation that came during a step that then failed
  // ends the thread here rather than leaving it to the caller's handling of the failure.
  pthread_testcancel();
}

Robot::~Robot() {
  // Ending the client joins its threads and tears the endpoints down, all cancellation points:
  // acting on a cancellation inside a destructor would end the process.
  const base::CancellationHeldOff held_off;
  pimpl_.reset();
}

// ---- Shared checks ----

std::string Robot::Impl::Tag(const char* op) {
  return std::string("[norvak::oxa::Robot::") + op + "] ";
}

zel::ExtCtrlMode Robot::Impl::RawMode() const {
  return client->rt_states_sub.CurrExtCtrlMode();
}

OperationalStatus Robot::Impl::StatusOf(zel::SafetyBoardState safety, zel::SystemState system,
                                        bool estop_engaged) {
  using S = zel::SystemState;
  switch (safety) {
    case zel::SafetyBoardState::STARTUP:
      return OperationalStatus::BOOTING;
    case zel::SafetyBoardState::RECOVERY:
      return OperationalStatus::IN_RECOVERY_STATE;
    case zel::SafetyBoardState::REDUCED:
      return OperationalStatus::IN_REDUCED_STATE;
    case zel::SafetyBoardState::RELEASE_BRAKE:
      return OperationalStatus::RELEASING_BRAKE;
    case zel::SafetyBoardState::CAT_0_STOP:
      return OperationalStatus::CRITICAL_FAULT;
    case zel::SafetyBoardState::CAT_1_STOP:
      return estop_engaged ? OperationalStatus::ESTOP_NOT_RELEASED : OperationalStatus::NOT_ENABLED;
    case zel::SafetyBoardState::NORMAL:
    case zel::SafetyBoardState::CAT_2_STOP:
      break;
    default:
      return OperationalStatus::UNKNOWN;
  }
  switch (system) {
    case S::STOPPED_EXTERNAL_AUTO:
    case S::WORKING_EXTERNAL_AUTO:
      return OperationalStatus::READY;
    case S::STOPPED_MANUAL:
    case S::WORKING_MANUAL_EXECUTE:
    case S::REWIND_MANUAL:
    case S::FREEDRIVE_MANUAL:
      return OperationalStatus::IN_MANUAL_MODE;
    case S::STOPPED_AUTO:
    case S::WORKING_AUTO_EXECUTE:
    case S::REWIND_AUTO:
    case S::FREEDRIVE_AUTO:
      return OperationalStatus::IN_AUTO_MODE;
    case S::FAULT_MANUAL:
    case S::FAULT_AUTO:
    case S::FAULT_EXTERNAL_AUTO:
      return OperationalStatus::MINOR_FAULT;
    default:
      return OperationalStatus::UNKNOWN;
  }
}

OperationalStatus Robot::Impl::ReadOperationalStatus() const {
  // One consistent snapshot; nothing is known before the first sample.
  const auto snapshot = client->vyk_data_stream.GetStatusSnapshot();
  if (!snapshot.received) return OperationalStatus::BOOTING;
  return StatusOf(snapshot.safety_state, snapshot.system_state,
                  snapshot.safety_inputs[kEstopInput]);
}

void Robot::Impl::CheckConnected(const char* op) const {
  if (!client->connected.load()) throw std::logic_error(Tag(op) + "Robot is not connected");
}

void Robot::Impl::CheckOperational(const char* op, OnFailure kind) const {
  // The message names the status that was tested.
  const OperationalStatus status = ReadOperationalStatus();
  if (status == OperationalStatus::READY || status == OperationalStatus::IN_REDUCED_STATE) return;
  const std::string message =
      Tag(op) + "Robot is not operational: " + OpStatusNameTable().at(status);
  if (kind == OnFailure::kLogicError) throw std::logic_error(message);
  throw std::runtime_error(message);
}

void Robot::Impl::CheckMode(const char* op, std::initializer_list<Mode> allowed) const {
  const int raw = static_cast<int>(RawMode());
  for (Mode m : allowed) {
    if (static_cast<int>(m) == raw) return;
  }
  throw std::logic_error(Tag(op) + "Robot is not in an applicable control mode");
}

void Robot::Impl::CheckIdle(const char* op) const {
  if (RawMode() != zel::ExtCtrlMode::IDLE) {
    throw std::logic_error(Tag(op) + "Robot is not in IDLE mode");
  }
}

void Robot::Impl::CheckDelivered(const char* op, ZelSt st) {
  if (st.code != 100000) throw std::runtime_error(Tag(op) + "Failed to deliver the request");
}

// ---- Status ----

bool Robot::lite() const {
  return pimpl_->lite;
}

bool Robot::connected() const {
  return pimpl_->client->connected.load();
}

RobotInfo Robot::info() const {
  return pimpl_->info;
}

Mode Robot::mode() const {
  const auto code = static_cast<int>(pimpl_->RawMode());
  if (code > static_cast<int>(zel::ExtCtrlMode::AUTO_RECOVERY)) return Mode::UNKNOWN;
  return static_cast<Mode>(code);
}

std::map<JointGroup, RobotStates> Robot::states() const {
  return pimpl_->client->vyk_data_stream.GetRobotStates();
}

std::vector<JointGroup> Robot::groups() const {
  return pimpl_->client->vyk_data_stream.GetJointGroups();
}

std::optional<std::map<JointGroup, bool>> Robot::Impl::StoppedFlags() const {
  auto reading = client->vyk_data_stream.ReadRobotStates();
  if (reading.refused) return std::nullopt;
  std::map<JointGroup, bool> result;
  for (const auto& [group, states] : reading.states) {
    bool still = true;
    // Written so that a NaN velocity counts as moving.
    for (double v : states.dtheta) {
      if (!(std::fabs(v) <= kStandStillVelocity)) still = false;
    }
    result[group] = still;
  }
  return result;
}

std::map<JointGroup, bool> Robot::stopped() const {
  return pimpl_->StoppedFlags().value_or(std::map<JointGroup, bool>{});
}

bool Robot::all_stopped() const {
  const auto flags = pimpl_->StoppedFlags();
  if (!flags) return false;
  for (const auto& [group, still] : *flags) {
    if (!still) return false;
  }
  return true;
}

OperationalStatus Robot::operational_status() const {
  return pimpl_->ReadOperationalStatus();
}

bool Robot::operational() const {
  const OperationalStatus status = operational_status();
  return status == OperationalStatus::READY || status == OperationalStatus::IN_REDUCED_STATE;
}

bool Robot::busy() const {
  return pimpl_->client->rt_states_sub.ProgramRunning();
}

bool Robot::fault() const {
  const zel::SystemState s = pimpl_->client->vyk_data_stream.GetSystemState();
  return s == zel::SystemState::FAULT_MANUAL || s == zel::SystemState::FAULT_AUTO ||
         s == zel::SystemState::FAULT_EXTERNAL_AUTO;
}

bool Robot::reduced() const {
  return pimpl_->client->vyk_data_stream.SafetyBoardState() == zel::SafetyBoardState::REDUCED;
}

bool Robot::recovery() const {
  return pimpl_->client->vyk_data_stream.SafetyBoardState() == zel::SafetyBoardState::RECOVERY;
}

bool Robot::estop_released() const {
  // Unknown (no sample yet) is never reported as released.
  const auto snapshot = pimpl_->client->vyk_data_stream.GetStatusSnapshot();
  return snapshot.received && !snapshot.safety_inputs[kEstopInput];
}

bool Robot::enabling_button_pressed() const {
  return pimpl_->client->vyk_data_stream.SafetyInputs()[kEnablingButtonInput];
}

bool Robot::reached_timeliness_failure_limit() const {
  return pimpl_->client->timeliness_limit_reached.load();
}

std::array<bool, kIOPorts> Robot::digital_inputs() const {
  return pimpl_->client->vyk_data_stream.GetDigitalInput();
}

std::vector<RobotEvent> Robot::event_log() const {
  return pimpl_->client->vyk_log_event.GetEvents();
}

void Robot::SetTimelinessFailureLimit(double percentage) {
  // Written so that NaN is refused too.
  if (!(percentage >= 0.0 && percentage <= 100.0)) {
    throw std::invalid_argument(
        "[norvak::oxa::Robot::SetTimelinessFailureLimit] Input parameter [percentage] is outside "
        "the valid range");
  }
  pimpl_->client->timeliness_limit_percent.store(percentage);
}

}  // namespace norvak::oxa
