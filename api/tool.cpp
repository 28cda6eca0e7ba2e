/*
 * Implements Tool's calls on the robot's tool table over the operations RPC. Reads use the
 * tool-parameter request, with an empty name for the active tool. Each change checks IDLE mode,
 * then the parameters' finiteness where there are any, the name's text and whether the tool
 * exists, and only then sends the change with the operation's id and pauses, so a refused call
 * sends no change.
 */
#include "api/tool.h"

#include "api/robot_impl.h"
#include "api/tool_impl.h"

namespace norvak::oxa {

namespace {

// The 17 parameter values in their wire order, for the finiteness check.
std::array<double, 17> Values(const ToolParams& params) {
  std::array<double, 17> values{};
  std::size_t i = 0;
  // Mass first, then every element of CoM, inertia and tcp_location in that order.
  values[i++] = params.mass;
  for (double v : params.CoM) values[i++] = v;
  for (double v : params.inertia) values[i++] = v;
  for (double v : params.tcp_location) values[i++] = v;
  return values;
}

}  // namespace

void Tool::Impl::SendChange(const char* op, std::uint16_t id, const std::string& name,
                            const ToolParams& params) const {
  CheckDelivered(op, client->operations_rpc.UpdateTool(id, name, params));
  accessory::Sleep(accessory::kChangeWait);
}

Tool::Tool(const Robot& robot)
    : pimpl_(std::make_unique<Impl>(accessory::Attach(Impl::kClass, robot.pimpl_, robot))) {}

Tool::~Tool() = default;

std::string Tool::name() const {
  std::string name;
  ToolParams params{};
  // The reply fills both name and params; name() keeps only the name and params() only the params.
  pimpl_->CheckReplied("name", pimpl_->client->operations_rpc.RequestToolParams("", name, params));
  return name;
}

ToolParams Tool::params() const {
  std::string name;
  ToolParams params{};
  pimpl_->CheckReplied("params",
                       pimpl_->client->operations_rpc.RequestToolParams("", name, params));
  return params;
}

ToolParams Tool::params(const std::string& name) const {
  pimpl_->CheckNameText("params", Impl::kThing, name);
  // Existence is checked first, so an unknown name fails before the parameter request; the name
  // the robot echoes back is discarded.
  pimpl_->CheckExists("params", Impl::kThing, name, exist(name));
  std::string reply_name;
  ToolParams params{};
  pimpl_->CheckReplied("params",
                       pimpl_->client->operations_rpc.RequestToolParams(name, reply_name, params));
  return params;
}

std::vector<std::string> Tool::list() const {
  return pimpl_->FetchList(Impl::kListId);
}

bool Tool::exist(const std::string& name) const {
  return pimpl_->Exist(Impl::kListId, name);
}

void Tool::Add(const std::string& name, const ToolParams& params) {
  pimpl_->CheckIdle("Add");
  pimpl_->CheckFinite("Add", "tool_params", Values(params));
  pimpl_->CheckNameText("Add", Impl::kThing, name);
  // Add needs a new name and Update an existing one; exist() asks the robot each time.
  pimpl_->CheckNew("Add", Impl::kThing, name, exist(name));
  pimpl_->SendChange("Add", Impl::kAddId, name, params);
}

void Tool::Update(const std::string& name, const ToolParams& params) {
  pimpl_->CheckIdle("Update");
  pimpl_->CheckFinite("Update", "tool_params", Values(params));
  pimpl_->CheckNameText("Update", Impl::kThing, name);
  pimpl_->CheckExists("Update", Impl::kThing, name, exist(name));
  pimpl_->SendChange("Update", Impl::kUpdateId, name, params);
}

void Tool::Switch(const std::string& name) {
  pimpl_->CheckIdle("Switch");
  pimpl_->CheckNameText("Switch", Impl::kThing, name);
  pimpl_->CheckExists("Switch", Impl::kThing, name, exist(name));
  // Switch and Remove send value-initialised parameters; the name and the operation id carry the
  // request.
  pimpl_->SendChange("Switch", Impl::kSwitchId, name, ToolParams{});
}

void Tool::Remove(const std::string& name) {
  pimpl_->CheckIdle("Remove");
  // Tested before the name checks, so an exact "Flange" gets std::logic_error rather than any
  // other refusal.
  if (name == Impl::kFlange) {
    throw std::logic_error(pimpl_->Tag("Remove") + "Removing [" + Impl::kFlange +
                           "] is not allowed");
  }
  pimpl_->CheckNameText("Remove", Impl::kThing, name);
  pimpl_->CheckExists("Remove", Impl::kThing, name, exist(name));
  pimpl_->SendChange("Remove", Impl::kRemoveId, name, ToolParams{});
}

}  // namespace norvak::oxa
