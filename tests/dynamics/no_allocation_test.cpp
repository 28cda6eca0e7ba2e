// Once a state is sized, the kinematics and dynamics queries must not touch the heap: they
// run in control loops. Counts every malloc (operator new and Eigen both end there) made
// while the queries run; glibc lets the executable interpose malloc.
#include <atomic>
#include <cstddef>

#include <gtest/gtest.h>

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NORVAK_COUNT_MALLOC 0  // the sanitizers own malloc
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NORVAK_COUNT_MALLOC 0
#endif
#endif
#ifndef NORVAK_COUNT_MALLOC
#define NORVAK_COUNT_MALLOC 1
#endif

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

#if NORVAK_COUNT_MALLOC
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
#endif

namespace norvak::dynamics {
namespace {

TEST(NoAllocation, QueriesOnASizedStateAllocateNothing) {
  if (!NORVAK_COUNT_MALLOC) GTEST_SKIP() << "malloc belongs to the sanitizer";
  const MultiBody mb = ParseUrdf(testing::ToUrdf(testing::SevenJointArm()));
  MultiBodyState st(mb);
  Eigen::MatrixXd m(mb.dof(), mb.dof()), c(mb.dof(), mb.dof()), j(6, mb.dof());
  Eigen::VectorXd tau(mb.dof());
  st.q.setConstant(0.3);
  st.qd.setConstant(-0.2);
  const int tip = mb.num_bodies() - 1;

  const long before = g_allocations.load();
  ForwardKinematics(mb, st);
  ForwardVelocity(mb, st);
  LinkPose(mb, st, tip);
  Jacobian(mb, st, tip, j);
  JacobianDerivative(mb, st, tip, j);
  MassMatrix(mb, st, m);
  GravityTorques(mb, st, tau);
  BiasTorques(mb, st, tau);
  CoriolisTorques(mb, st, tau);
  CoriolisMatrix(mb, st, c);
  const long during = g_allocations.load() - before;
  EXPECT_EQ(during, 0);
  // The counter works: a fresh matrix does allocate.
  Eigen::MatrixXd fresh;
  MassMatrix(mb, st, fresh);
  EXPECT_GT(g_allocations.load() - before, during);
}

}  // namespace
}  // namespace norvak::dynamics
