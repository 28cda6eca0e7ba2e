// Each local query of Model against the same call on the bare rigid-body engine, on the
// simulated robot's URDF with its gripper mounted. The anchor is the engine with a state and
// result buffers it owns, so the ratio is the whole cost of going through Model: its checks,
// the link-name lookup (which the anchor makes too, as a caller naming a link must) and the
// result it returns by value. Every benchmark loads the same configurations into both, then
// times a run of calls of each side by turns and reports model_ns, engine_ns (per call) and
// ratio = model_ns / engine_ns. Goal: ratio <= 1.2.
//
// Run inside scripts/netns-run: the model is built from a simulated robot over loopback.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/model.h"
#include "api/robot.h"
#include "api/tool.h"
#include "dynamics/bias_torques.h"
#include "dynamics/coriolis_matrix.h"
#include "dynamics/forward_kinematics.h"
#include "dynamics/forward_velocity.h"
#include "dynamics/gravity_torques.h"
#include "dynamics/jacobian.h"
#include "dynamics/jacobian_derivative.h"
#include "dynamics/mass_matrix.h"
#include "dynamics/multibody_graph.h"
#include "dynamics/urdf_parser.h"
#include "sim/sim_robot.h"

namespace norvak::oxa {
namespace {

namespace dyn = norvak::dynamics;
using Clock = std::chrono::steady_clock;

constexpr int kConfigurations = 32;
constexpr int kRun = 16;  // calls of one side in a row

// The simulated robot's "PlateGripper" (as the simulator stores it, in single precision).
dyn::MultiBody EngineModelWithGripper(const std::string& urdf) {
  dyn::MultiBodyGraph graph = dyn::ParseUrdfGraph(urdf);
  dyn::Body tool;
  tool.name = "tool";
  tool.mass = 0.85f;
  const double tcp_z = 0.12f;
  tool.com = Eigen::Vector3d(0.0, 0.0, static_cast<double>(0.055f) - tcp_z);
  tool.inertia = Eigen::Vector3d(0.0012f, 0.0012f, 0.0008f).asDiagonal();
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation().z() = tcp_z;
  graph.AttachFixedBody(tool, "flange", "tool_joint", pose);
  return graph.MakeMultiBody();
}

struct Fixture {
  Fixture() : sim(Options()), robot(sim.serial(), {"127.0.0.1"}, false) {
    Tool(robot).Switch("PlateGripper");
    model = std::make_unique<Model>(robot);
    sim.StopStream(norvak::sim::Stream::kRealtimeStates);
    sim.StopStream(norvak::sim::Stream::kBasicData);
    mb = EngineModelWithGripper(sim.urdf());
    st = std::make_unique<dyn::MultiBodyState>(mb);
    std::srand(11);
    for (int i = 0; i < kConfigurations; ++i) {
      const Eigen::VectorXd q = Eigen::VectorXd::Random(mb.dof()) * 2.5;
      const Eigen::VectorXd qd = Eigen::VectorXd::Random(mb.dof()) * 1.5;
      qs.emplace_back(q.data(), q.data() + q.size());
      qds.emplace_back(qd.data(), qd.data() + qd.size());
    }
  }
  static norvak::sim::SimRobotOptions Options() {
    norvak::sim::SimRobotOptions options;
    options.serial = norvak::sim::UniqueSerial();
    options.rt_states_rate_hz = 250.0;
    options.basic_data_rate_hz = 250.0;
    return options;
  }
  void EngineUpdate(int i) {
    st->q = Eigen::Map<const Eigen::VectorXd>(qs[i].data(), mb.dof());
    st->qd = Eigen::Map<const Eigen::VectorXd>(qds[i].data(), mb.dof());
    dyn::ForwardKinematics(mb, *st);
    dyn::ForwardVelocity(mb, *st);
  }
  void Load(int i) {
    model->Update(qs[i], qds[i]);
    EngineUpdate(i);
  }

  norvak::sim::SimRobot sim;
  Robot robot;
  std::unique_ptr<Model> model;
  dyn::MultiBody mb;
  std::unique_ptr<dyn::MultiBodyState> st;
  std::vector<std::vector<double>> qs, qds;
  Eigen::MatrixXd mat;
  Eigen::VectorXd vec;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

template <class Ours, class Theirs>
void SideBySide(benchmark::State& state, Ours ours, Theirs theirs) {
  Fixture& f = Shared();
  double model_ns = 0.0;
  double engine_ns = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kConfigurations; ++i) {
      f.Load(i);
      const auto t0 = Clock::now();
      for (int k = 0; k < kRun; ++k) ours(f, i);
      const auto t1 = Clock::now();
      for (int k = 0; k < kRun; ++k) theirs(f, i);
      const auto t2 = Clock::now();
      model_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
      engine_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
  }
  const double calls = static_cast<double>(state.iterations()) * kConfigurations * kRun;
  state.counters["model_ns"] = model_ns / calls;
  state.counters["engine_ns"] = engine_ns / calls;
  state.counters["ratio"] = model_ns / engine_ns;
}

void BM_Update(benchmark::State& state) {
  SideBySide(
      state, [](Fixture& f, int i) { f.model->Update(f.qs[i], f.qds[i]); },
      [](Fixture& f, int i) {
        f.EngineUpdate(i);
        benchmark::DoNotOptimize(f.st->position.back());
      });
}

void BM_MassMatrix(benchmark::State& state) {
  SideBySide(
      state, [](Fixture& f, int) { benchmark::DoNotOptimize(f.model->M()); },
      [](Fixture& f, int) {
        dyn::MassMatrix(f.mb, *f.st, f.mat);
        benchmark::DoNotOptimize(f.mat.data());
      });
}

void BM_CoriolisMatrix(benchmark::State& state) {
  SideBySide(
      state, [](Fixture& f, int) { benchmark::DoNotOptimize(f.model->C()); },
      [](Fixture& f, int) {
        dyn::CoriolisMatrix(f.mb, *f.st, f.mat);
        benchmark::DoNotOptimize(f.mat.data());
      });
}

void BM_GravityTorques(benchmark::State& state) {
  SideBySide(
      state, [](Fixture& f, int) { benchmark::DoNotOptimize(f.model->g()); },
      [](Fixture& f, int) {
        dyn::GravityTorques(f.mb, *f.st, f.vec);
        benchmark::DoNotOptimize(f.vec.data());
      });
}

void BM_CoriolisTorques(benchmark::State& state) {
  SideBySide(
      state, [](Fixture& f, int) { benchmark::DoNotOptimize(f.model->c()); },
      [](Fixture& f, int) {
        dyn::CoriolisTorques(f.mb, *f.st, f.vec);
        benchmark::DoNotOptimize(f.vec.data());
      });
}

void BM_Jacobian(benchmark::State& state) {
  const std::string link = "tool";
  SideBySide(
      state, [&](Fixture& f, int) { benchmark::DoNotOptimize(f.model->J(link)); },
      [&](Fixture& f, int) {
        dyn::Jacobian(f.mb, *f.st, f.mb.body_index(link), f.mat);
        benchmark::DoNotOptimize(f.mat.data());
      });
}

void BM_JacobianDerivative(benchmark::State& state) {
  const std::string link = "tool";
  SideBySide(
      state, [&](Fixture& f, int) { benchmark::DoNotOptimize(f.model->dJ(link)); },
      [&](Fixture& f, int) {
        dyn::JacobianDerivative(f.mb, *f.st, f.mb.body_index(link), f.mat);
        benchmark::DoNotOptimize(f.mat.data());
      });
}

void BM_LinkPose(benchmark::State& state) {
  const std::string link = "tool";
  SideBySide(
      state, [&](Fixture& f, int) { benchmark::DoNotOptimize(f.model->T(link)); },
      [&](Fixture& f, int) {
        benchmark::DoNotOptimize(dyn::LinkPose(f.mb, *f.st, f.mb.body_index(link)));
      });
}

BENCHMARK(BM_Update);
BENCHMARK(BM_MassMatrix);
BENCHMARK(BM_CoriolisMatrix);
BENCHMARK(BM_GravityTorques);
BENCHMARK(BM_CoriolisTorques);
BENCHMARK(BM_Jacobian);
BENCHMARK(BM_JacobianDerivative);
BENCHMARK(BM_LinkPose);

}  // namespace
}  // namespace norvak::oxa

BENCHMARK_MAIN();
