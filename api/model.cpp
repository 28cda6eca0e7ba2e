/*
 * Model's public methods forward to Model::Impl, which holds the Robot's shared client and a
 * pointer to the Robot. The constructor checks the Robot's pimpl and client, refuses the Mirvane
 * model and a gravity that is not finite, then runs Reload before taking ownership of the Impl.
 * Reload requests the tool parameters and then the URDF, throwing std::runtime_error if either
 * fails. It builds the multibody and its state before assigning either to the current model.
 */
#include "api/model.h"

#include <stdexcept>
#include <utility>

#include "middleware/log.h"

#include "api/model_impl.h"
#include "api/param_text.h"
#include "api/robot.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace {

// File procedure of the robot's URDF.
constexpr std::uint16_t kUrdfProcedure = 5;

}  // namespace

Model::Impl::Impl(std::shared_ptr<norvak::oxa_impl::OXAClient> client_in, const Robot* robot_in,
                  const Eigen::Vector3d& gravity_in)
    : gravity(gravity_in), client(std::move(client_in)), robot(robot_in) {}

ZelSt Model::Impl::GetUrdfContent(std::string& content) const {
  // The URDF is requested by the robot's serial number: a robot with serial S yields a request for
  // the file S.urdf.
  const std::string file_name = robot->info().serial_num + ".urdf";
  std::vector<std::uint8_t> bytes;
  const ZelSt status = client->operations_rpc.RequestFile(kUrdfProcedure, file_name, bytes);
  if (status.code != kZelOk) return status;
  content.assign(bytes.begin(), bytes.end());
  return ZelOk();
}

void Model::Impl::Reload() {
  std::string tool_name;
  ToolParams tool{};
  // The tool is fetched first, and if either request fails Reload throws before building anything,
  // so mb and state keep the previous model.
  if (client->operations_rpc.RequestToolParams("", tool_name, tool).code != kZelOk) {
    throw std::runtime_error("[norvak::oxa::Model] Failed to sync tool model data from server");
  }
  middleware::log::debug("[norvak::oxa::Model::Reload] Synced tool model data from server");

  std::string urdf;
  if (GetUrdfContent(urdf).code != kZelOk) {
    throw std::runtime_error("[norvak::oxa::Model] Failed to sync robot model data from server");
  }
  middleware::log::debug("[norvak::oxa::Model::Reload] Synced robot model data from server");

  // Everything is built and checked aside; the current model changes only once it all passed.
  norvak::dynamics::MultiBody built = BuildModel(urdf, robot->info().DoF, tool_name, tool);
  norvak::dynamics::MultiBodyState fresh(built, gravity);
  mb = std::move(built);
  state.emplace(std::move(fresh));
  middleware::log::debug("[norvak::oxa::Model] Reload complete");
}

void Model::Impl::ThrowNoSuchLink(const std::string& link, const char* op) {
  throw std::invalid_argument(std::string("[norvak::oxa::Model::") + op + "] The specified link [" +
                              PrintableText(link) + "] does not exist");
}

Model::Model(const Robot& robot, const Eigen::Vector3d& gravity) {
  // Checked before the Impl reads robot.pimpl_->client.
  if (!robot.pimpl_) {
    throw std::runtime_error("[norvak::oxa::Model] pimpl of Robot instance is empty");
  }
  // The Impl stays local until Reload has succeeded, so a throw from any check or from the first
  // build leaves pimpl_ empty.
  auto impl = std::make_unique<Impl>(robot.pimpl_->client, &robot, gravity);
  if (!impl->client) {
    throw std::runtime_error("[norvak::oxa::Model] Failed to access Robot instance");
  }
  if (robot.pimpl_->robot_model == Robot::Impl::RobotModel::Mirvane) {
    throw std::logic_error("[norvak::oxa::Model] Mirvane is not supported");
  }
  // A gravity vector that is not finite would turn every torque into NaN without a word.
  if (!gravity.allFinite()) {
    throw std::invalid_argument(
        "[norvak::oxa::Model] Gravity vector holds a value that is not finite");
  }
  impl->Reload();
  pimpl_ = std::move(impl);
}

Model::~Model() = default;

void Model::Reload() {
  pimpl_->Reload();
}

void Model::SyncURDF(const std::string& template_urdf_path) {
  pimpl_->SyncURDF(template_urdf_path);
}

std::size_t Model::SyncKinematicsYAML(const std::string& template_yaml_path) {
  return pimpl_->SyncKinematicsYAML(template_yaml_path);
}

}  // namespace norvak::oxa
