// Text forms of the robot's records.
#include <ctime>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>

#include "api/text_forms.h"
#include "records/targets.h"

namespace norvak::oxa {

namespace {

// Restores the stream's format flags and precision when the output ends.
class FormatGuard {
 public:
  // Captures flags and precision when built; the destructor writes both back on every exit from
  // the scope, so the operator using it may change them freely.
  explicit FormatGuard(std::ostream& os)
      : os_(os), flags_(os.flags()), precision_(os.precision()) {}
  FormatGuard(const FormatGuard&) = delete;
  FormatGuard& operator=(const FormatGuard&) = delete;
  ~FormatGuard() {
    os_.flags(flags_);
    os_.precision(precision_);
  }

 private:
  std::ostream& os_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
};

template <typename List>
void WriteList(std::ostream& os, const List& values) {
  // Uses whatever format the stream has at the call; an empty list prints as [].
  os << "[";
  bool first = true;
  for (const auto& v : values) {
    if (!first) os << ", ";
    os << v;
    first = false;
  }
  os << "]";
}

// Writes the key; every field but the first is preceded by the separator.
void Key(std::ostream& os, const char* key, bool first = false) {
  // Each record passes first = true for its opening field only; every later field starts with a
  // comma and newline, putting one field per line.
  if (!first) os << ", \n";
  os << "\"" << key << "\": ";
}

void Text(std::ostream& os, const char* key, const std::string& value, bool first = false) {
  Key(os, key, first);
  os << "\"" << value << "\"";
}

template <typename List>
void ListField(std::ostream& os, const char* key, const List& values) {
  Key(os, key);
  WriteList(os, values);
}

// Never destroyed: a user's thread may print an event while the program exits.
const std::map<RobotEvent::Level, std::string>& LevelWords() {
  // Built on first call; a function-local static is initialised once even when threads race, and
  // the map is never freed, so no destructor runs at exit.
  static const auto* const words = new std::map<RobotEvent::Level, std::string>{
      {RobotEvent::UNKNOWN, "Unknown"},   {RobotEvent::INFO, "Info"},
      {RobotEvent::WARNING, "Warning"},   {RobotEvent::ERROR, "Error"},
      {RobotEvent::CRITICAL, "Critical"},
  };
  return *words;
}

// Each value with 3 decimals followed by one blank, the final blank removed.
template <typename List>
void Append(std::ostringstream& ss, const List& values) {
  // Every value, the last one included, is followed by a blank; WithoutLastBlank then drops the
  // final one.
  for (const auto& v : values) ss << v << " ";
}

std::string WithoutLastBlank(const std::ostringstream& ss) {
  std::string text = ss.str();
  // Nothing was appended when all arrays were empty; the check keeps pop_back off an empty string.
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RobotInfo& info) {
  // Built before any format change, so std::fixed and the precisions set below do not leak to the
  // caller's stream.
  FormatGuard guard(os);
  os << std::fixed << std::setprecision(1) << "{\n";
  Text(os, "serial_num", info.serial_num, true);
  Text(os, "software_ver", info.software_ver);
  Text(os, "model_name", info.model_name);
  Key(os, "DoF_e");
  os << info.DoF_e;
  Key(os, "DoF_m");
  os << info.DoF_m;
  Key(os, "DoF");
  os << info.DoF;
  ListField(os, "K_x_nom", info.K_x_nom);
  ListField(os, "K_q_nom", info.K_q_nom);
  // Joint limits get 3 decimals; torque limits return to 1, like the stiffness values above.
  os << std::setprecision(3);
  ListField(os, "q_min", info.q_min);
  ListField(os, "q_max", info.q_max);
  ListField(os, "dq_max", info.dq_max);
  os << std::setprecision(1);
  ListField(os, "tau_max", info.tau_max);
  Key(os, "has_FT_sensor");
  // The bool is written as 1 or 0 unless the caller's stream already has boolalpha set.
  os << info.has_FT_sensor << "\n}";
  return os;
}

std::ostream& operator<<(std::ostream& os, const RobotStates& states) {
  FormatGuard guard(os);
  os << std::fixed << std::setprecision(3) << "{\n";
  Key(os, "timestamp", true);
  os << "[" << states.timestamp.first << ", " << states.timestamp.second << "]";
  ListField(os, "q", states.q);
  ListField(os, "theta", states.theta);
  ListField(os, "dq", states.dq);
  ListField(os, "dtheta", states.dtheta);
  ListField(os, "tau", states.tau);
  ListField(os, "tau_des", states.tau_des);
  ListField(os, "tau_dot", states.tau_dot);
  ListField(os, "tau_ext", states.tau_ext);
  ListField(os, "tau_interact", states.tau_interact);
  ListField(os, "temperature", states.temperature);
  ListField(os, "flange_pose", states.flange_pose);
  ListField(os, "tcp_pose", states.tcp_pose);
  ListField(os, "tcp_twist", states.tcp_twist);
  ListField(os, "tcp_wrench", states.tcp_wrench);
  ListField(os, "tcp_wrench_local", states.tcp_wrench_local);
  ListField(os, "raw_tcp_wrench", states.raw_tcp_wrench);
  ListField(os, "raw_tcp_wrench_local", states.raw_tcp_wrench_local);
  ListField(os, "raw_ft_sensor", states.raw_ft_sensor);
  os << "\n}";
  return os;
}

std::ostream& operator<<(std::ostream& os, const PlanInfo& plan) {
  // No guard and no format change here: velocity_scale is written in the caller's current format.
  os << "{\n";
  Text(os, "pt_name", plan.pt_name, true);
  Text(os, "node_name", plan.node_name);
  Text(os, "node_path", plan.node_path);
  Text(os, "node_path_time_period", plan.node_path_time_period);
  Text(os, "node_path_number", plan.node_path_number);
  Text(os, "assigned_plan_name", plan.assigned_plan_name);
  Key(os, "velocity_scale");
  os << plan.velocity_scale;
  Key(os, "waiting_for_step");
  os << plan.waiting_for_step << "\n}";
  return os;
}

std::ostream& operator<<(std::ostream& os, const RobotEvent& event) {
  // Whole seconds, cut (not rounded), in the process's local time zone.
  const auto since_epoch = event.timestamp.time_since_epoch().count();
  // The count is treated as nanoseconds and cut by integer division, e.g. 5,999,999,999 gives 5 s.
  const std::time_t seconds = static_cast<std::time_t>(since_epoch / 1000000000);
  std::tm local{};
  // The reentrant form fills a local tm rather than a shared static one, so threads printing
  // events at once do not overwrite each other's time.
  localtime_r(&seconds, &local);
  os << "{\n";
  Key(os, "timestamp", true);
  os << std::put_time(&local, "[%Y-%m-%d %H:%M:%S]");
  Key(os, "level");
  os << LevelWords().at(event.level);
  Key(os, "id");
  os << event.id;
  Text(os, "description", event.description);
  Text(os, "consequences", event.consequences);
  Text(os, "probable_causes", event.probable_causes);
  Text(os, "recommended_actions", event.recommended_actions);
  os << "\n}";
  return os;
}

std::string JPos::str() const {
  std::ostringstream ss;
  // The classic locale keeps the decimal point a '.' and leaves out digit grouping, whatever
  // global locale the program set.
  ss.imbue(std::locale::classic());
  ss << std::fixed << std::setprecision(3);
  Append(ss, q_m);
  Append(ss, q_e);
  return WithoutLastBlank(ss);
}

std::string Coord::str() const {
  std::ostringstream ss;
  ss.imbue(std::locale::classic());
  ss << std::fixed << std::setprecision(3);
  Append(ss, position);
  Append(ss, orientation);
  // The five arrays run together on one line with no marker between them; a reader splits them by
  // knowing each array's length.
  Append(ss, ref_frame);
  Append(ss, ref_q_m);
  Append(ss, ref_q_e);
  return WithoutLastBlank(ss);
}

}  // namespace norvak::oxa
