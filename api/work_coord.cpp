/*
 * Implements WorkCoord over the robot's operations RPC: the list and existence tests share one
 * list id, pose() has its own request, and Add, Update and Remove go as general calls with their
 * own ids. Add and Update differ only in whether Change requires the name to exist already or to
 * be new.
 */
#include "api/work_coord.h"

#include "api/accessory.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace {
constexpr const char* kClass = "WorkCoord";
constexpr const char* kThing = "work coordinate";
constexpr std::uint16_t kListId = 54;
constexpr std::uint16_t kAddId = 50;
constexpr std::uint16_t kUpdateId = 51;
constexpr std::uint16_t kRemoveId = 52;
}  // namespace

class WorkCoord::Impl : public accessory::Frame {
 public:
  explicit Impl(accessory::RobotLink link) : Frame(kClass, std::move(link)) {}

  // Add and Update: the checks, then the name and the 7 pose values.
  void Change(const char* op, std::uint16_t id, const std::string& name,
              const std::array<double, kPoseSize>& pose, bool must_exist) const {
    CheckIdle(op);
    CheckFinite(op, "pose", pose);
    CheckNameText(op, kThing, name);
    const bool exists = Exist(kListId, name);
    if (must_exist) {
      CheckExists(op, kThing, name, exists);
    } else {
      CheckNew(op, kThing, name, exists);
    }
    oxa_impl::GeneralCallArgs args;
    // Sized to kPoseSize zeros before _StdArr2Vec is given the vector; the pose travels as floats,
    // which is why finiteness is checked above.
    args.float_args.assign(kPoseSize, 0.0f);
    _StdArr2Vec(pose, args.float_args);
    // The name is the only string argument, for all three changes.
    args.string_args = {name};
    CheckDelivered(op, client->operations_rpc.GeneralCall(id, args));
  }
};

WorkCoord::WorkCoord(const Robot& robot)
    : pimpl_(std::make_unique<Impl>(accessory::Attach(kClass, robot.pimpl_, robot))) {}

WorkCoord::~WorkCoord() = default;

std::vector<std::string> WorkCoord::list() const {
  return pimpl_->FetchList(kListId);
}

bool WorkCoord::exist(const std::string& name) const {
  return pimpl_->Exist(kListId, name);
}

std::array<double, kPoseSize> WorkCoord::pose(const std::string& name) const {
  // Only the name's text is checked here, not its existence; an unknown name is left to the
  // robot's reply.
  pimpl_->CheckNameText("pose", kThing, name);
  std::array<double, kPoseSize> result{};
  pimpl_->CheckReplied("pose", pimpl_->client->operations_rpc.RequestWorkCoordPose(name, result));
  return result;
}

void WorkCoord::Add(const std::string& name, const std::array<double, kPoseSize>& pose) {
  pimpl_->Change("Add", kAddId, name, pose, false);
}

void WorkCoord::Update(const std::string& name, const std::array<double, kPoseSize>& pose) {
  pimpl_->Change("Update", kUpdateId, name, pose, true);
}

void WorkCoord::Remove(const std::string& name) {
  pimpl_->CheckIdle("Remove");
  pimpl_->CheckNameText("Remove", kThing, name);
  pimpl_->CheckExists("Remove", kThing, name, exist(name));
  oxa_impl::GeneralCallArgs args;
  // Remove sends the name alone, with no float arguments.
  args.string_args = {name};
  pimpl_->CheckDelivered("Remove", pimpl_->client->operations_rpc.GeneralCall(kRemoveId, args));
}

}  // namespace norvak::oxa
