// Each query of the engine against the matching Orocos KDL solver on the seven-joint arm.
// Every benchmark times both in alternating batches over the same inputs and reports
// ours_ns, kdl_ns (per call) and speedup = kdl_ns / ours_ns. Each "ours" call starts from
// joint positions, as KDL's solvers do, so it includes the forward kinematics it needs.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "dynamics/bias_torques.h"
#include "dynamics/coriolis_matrix.h"
#include "dynamics/forward_kinematics.h"
#include "dynamics/forward_velocity.h"
#include "dynamics/gravity_torques.h"
#include "dynamics/jacobian.h"
#include "dynamics/jacobian_derivative.h"
#include "dynamics/mass_matrix.h"
#include "dynamics/urdf_parser.h"
#include "tests/dynamics/arm_fixtures.h"

namespace norvak::dynamics {
namespace {

// Each benchmark iteration runs this many "ours" calls and then this many KDL calls, and the
// per-call counters divide by iterations times this count.
constexpr int kBatch = 64;

// The same seven-joint arm in both models, built from one description: mb and st for the engine,
// chain and the JntArrays for KDL. The initializers follow declaration order, so n must stay
// declared before the KDL arrays it sizes, and chain before wrenches.
struct Arm {
  Arm()
      : arm_desc(testing::SevenJointArm()),
        mb(ParseUrdf(testing::ToUrdf(arm_desc))),
        st(mb),
        chain(testing::ToKdl(arm_desc)),
        tip(mb.num_bodies() - 1),
        n(mb.dof()),
        kq(n),
        kqd(n),
        kqdd(n),
        ktau(n),
        kjac(n),
        kmass(n),
        wrenches(chain.getNrOfSegments(), KDL::Wrench::Zero()) {
    // Eigen's Random draws from std::rand, so this fixed seed gives every benchmark and every run
    // the same 64 inputs: positions in [-2.5, 2.5] and velocities in [-1.5, 1.5].
    std::srand(5);
    for (int i = 0; i < kBatch; ++i) {
      qs.push_back(Eigen::VectorXd::Random(n) * 2.5);
      qds.push_back(Eigen::VectorXd::Random(n) * 1.5);
    }
    // Zero acceleration, together with the zero wrenches, makes KDL's recursive Newton-Euler
    // return gravity plus velocity terms, which is what the bias benchmark compares against.
    kqdd.data.setZero();
  }
  // Writes input i into both states so the two sides see identical inputs. It runs inside the
  // timed loops, so its copying cost is charged to both sides alike.
  void Load(int i) {
    st.q = qs[i];
    st.qd = qds[i];
    kq.data = qs[i];
    kqd.data = qds[i];
  }

  testing::ArmDescription arm_desc;
  MultiBody mb;
  MultiBodyState st;
  KDL::Chain chain;
  int tip;
  int n;
  std::vector<Eigen::VectorXd> qs, qds;
  // Output buffers reused across calls, so no timed call allocates a fresh result.
  Eigen::MatrixXd mat;
  Eigen::VectorXd vec;
  KDL::JntArray kq, kqd, kqdd, ktau;
  KDL::Jacobian kjac;
  KDL::JntSpaceInertiaMatrix kmass;
  KDL::Frame frame;
  KDL::Wrenches wrenches;
};

// Alternates one batch of ours and one batch of KDL per iteration, so drift in machine load hits
// both sides roughly equally.
template <class Ours, class Theirs>
void SideBySide(benchmark::State& state, Arm& arm, Ours ours, Theirs theirs) {
  using Clock = std::chrono::steady_clock;
  double ours_ns = 0.0;
  double theirs_ns = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      arm.Load(i);
      ours();
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      arm.Load(i);
      theirs();
    }
    const auto t2 = Clock::now();
    ours_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    theirs_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // Example: one iteration whose ours batch took 6400 ns and whose KDL batch took 19200 ns gives
  // calls 64, ours_ns 100, kdl_ns 300 and speedup 3.
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["ours_ns"] = ours_ns / calls;
  state.counters["kdl_ns"] = theirs_ns / calls;
  // Taken from the totals; it equals kdl_ns / ours_ns because both are divided by the same call
  // count.
  state.counters["speedup"] = theirs_ns / ours_ns;
}

void BM_ForwardKinematics(benchmark::State& state) {
  Arm arm;
  KDL::ChainFkSolverPos_recursive fk(arm.chain);
  SideBySide(
      state, arm,
      [&] {
        ForwardKinematics(arm.mb, arm.st);
        // Keeps the result observable so the compiler cannot drop the forward kinematics.
        benchmark::DoNotOptimize(arm.st.position.back());
      },
      [&] {
        fk.JntToCart(arm.kq, arm.frame);
        benchmark::DoNotOptimize(arm.frame);
      });
}

void BM_Jacobian(benchmark::State& state) {
  Arm arm;
  KDL::ChainJntToJacSolver solver(arm.chain);
  SideBySide(
      state, arm,
      [&] {
        ForwardKinematics(arm.mb, arm.st);
        Jacobian(arm.mb, arm.st, arm.tip, arm.mat);
        benchmark::DoNotOptimize(arm.mat.data());
      },
      [&] {
        solver.JntToJac(arm.kq, arm.kjac);
        benchmark::DoNotOptimize(arm.kjac.data.data());
      });
}

void BM_JacobianDerivative(benchmark::State& state) {
  Arm arm;
  KDL::ChainJntToJacDotSolver solver(arm.chain);
  SideBySide(
      state, arm,
      [&] {
        ForwardKinematics(arm.mb, arm.st);
        // The derivative query also reads the body velocities, so forward velocity runs after the
        // positions and before it.
        ForwardVelocity(arm.mb, arm.st);
        JacobianDerivative(arm.mb, arm.st, arm.tip, arm.mat);
        benchmark::DoNotOptimize(arm.mat.data());
      },
      [&] {
        // KDL's derivative solver takes positions and velocities together in a single argument.
        solver.JntToJacDot(KDL::JntArrayVel(arm.kq, arm.kqd), arm.kjac);
        benchmark::DoNotOptimize(arm.kjac.data.data());
      });
}

void BM_MassMatrix(benchmark::State& state) {
  Arm arm;
  KDL::ChainDynParam dyn(arm.chain, KDL::Vector(0, 0, -9.81));
  SideBySide(
      state, arm,
      [&] {
        ForwardKinematics(arm.mb, arm.st);
        MassMatrix(arm.mb, arm.st, arm.mat);
        benchmark::DoNotOptimize(arm.mat.data());
      },
      [&] {
        dyn.JntToMass(arm.kq, arm.kmass);
        benchmark::DoNotOptimize(arm.kmass.data.data());
      });
}

void BM_GravityTorques(benchmark::State& state) {
  Arm arm;
  KDL::ChainDynParam dyn(arm.chain, KDL::Vector(0, 0, -9.81));
  SideBySide(
      state, arm,
      [&] {
        ForwardKinematics(arm.mb, arm.st);
        GravityTorques(arm.mb, arm.st, arm.vec);
        benchmark::DoNotOptimize(arm.vec.data());
      },
      [&] {
        dyn.JntToGravity(arm.kq, arm.ktau);
        benchmark::DoNotOptimize(arm.ktau.data.data());
      });
}

void BM_BiasTorques(benchmark::State& state) {
  Arm arm;
  KDL::ChainIdSolver_RNE rne(arm.chain, KDL::Vector(0, 0, -9.81));
  SideBySide(
      state, arm,
      [&] {
        ForwardKinematics(arm.mb, arm.st);
        BiasTorques(arm.mb, arm.st, arm.vec);
        benchmark::DoNotOptimize(arm.vec.data());
      },
      [&] {
        // Zero accelerations and zero external wrenches reduce inverse dynamics to the bias
        // torques.
        rne.CartToJnt(arm.kq, arm.kqd, arm.kqdd, arm.wrenches, arm.ktau);
        benchmark::DoNotOptimize(arm.ktau.data.data());
      });
}

void BM_CoriolisTorques(benchmark::State& state) {
  Arm arm;
  KDL::ChainDynParam dyn(arm.chain, KDL::Vector(0, 0, -9.81));
  SideBySide(
      state, arm,
      [&] {
        ForwardKinematics(arm.mb, arm.st);
        CoriolisTorques(arm.mb, arm.st, arm.vec);
        benchmark::DoNotOptimize(arm.vec.data());
      },
      [&] {
        dyn.JntToCoriolis(arm.kq, arm.kqd, arm.ktau);
        benchmark::DoNotOptimize(arm.ktau.data.data());
      });
}

// KDL has no Coriolis matrix; its anchor is KDL's Coriolis torque vector, a lesser query.
void BM_CoriolisMatrix(benchmark::State& state) {
  Arm arm;
  KDL::ChainDynParam dyn(arm.chain, KDL::Vector(0, 0, -9.81));
  SideBySide(
      state, arm,
      [&] {
        ForwardKinematics(arm.mb, arm.st);
        // Like the Jacobian derivative, this query runs forward velocity first; the Coriolis
        // torque query above does not.
        ForwardVelocity(arm.mb, arm.st);
        CoriolisMatrix(arm.mb, arm.st, arm.mat);
        benchmark::DoNotOptimize(arm.mat.data());
      },
      [&] {
        dyn.JntToCoriolis(arm.kq, arm.kqd, arm.ktau);
        benchmark::DoNotOptimize(arm.ktau.data.data());
      });
}

// No manual time and default iteration counts: the reported time per iteration covers both
// batches, and only the counters separate the two sides.
BENCHMARK(BM_ForwardKinematics);
BENCHMARK(BM_Jacobian);
BENCHMARK(BM_JacobianDerivative);
BENCHMARK(BM_MassMatrix);
BENCHMARK(BM_GravityTorques);
BENCHMARK(BM_BiasTorques);
BENCHMARK(BM_CoriolisTorques);
BENCHMARK(BM_CoriolisMatrix);

}  // namespace
}  // namespace norvak::dynamics

// Google Benchmark supplies main, which parses the benchmark flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
