// A short tour of the base utilities: frames, a loop timer and its statistics.
#include <cmath>
#include <iostream>

#include "base/clock.h"
#include "base/loop_timer.h"
#include "base/period_stat.h"
#include "base/zel_frame.h"

using norvak::base::LoopTimer;
using norvak::base::PeriodStat;
using norvak::base::ZelFrame;

int main() {
  // A pose vector: position in metres, then the quaternion (w, x, y, z) of a quarter
  // turn about Z.
  Eigen::Matrix<double, 7, 1> pose;
  pose << 0.4, -0.1, 0.3, std::sqrt(0.5), 0.0, 0.0, std::sqrt(0.5);
  ZelFrame flange;
  flange.setPoseVec(pose);

  std::cout << "Homogeneous matrix of the flange:\n" << flange.getHomo() << "\n";
  std::cout << "Euler angles ZYX (deg): " << flange.getUserEulerAngleZYX().transpose() << "\n";

  ZelFrame tool;
  tool.setUserEulerAngleZYX(0.0, 0.0, 180.0);
  tool.translation << 0.0, 0.0, 0.12;
  const ZelFrame tcp = flange * tool;
  std::cout << "Tool centre point pose (x y z qw qx qy qz): " << tcp.getPoseVec().transpose()
            << "\n";
  const ZelFrame back = tcp * tool.inverse();
  std::cout << "Flange recovered from the tool centre point: "
            << (back.isEqual(flange, 1e-12, 1e-12) ? "yes" : "no") << "\n";

  // Five 20 ms periods on a fixed grid, each with about 3 ms of work.
  PeriodStat period("period");
  LoopTimer timer;
  double last = norvak::base::_Clock_CurrentTime();
  for (int i = 0; i < 5; ++i) {
    LoopTimer::msleep(3);
    timer.sleepInterval(20);
    const double now = norvak::base::_Clock_CurrentTime();
    period.setCurAndCalc(now - last);
    last = now;
  }
  std::cout << "Loop periods over " << period.count << " cycles (ms): min " << period.min * 1e3
            << ", avg " << period.avg * 1e3 << ", max " << period.max * 1e3 << "\n";
  std::cout << "Finished at " << norvak::base::_Clock_CurrentTime_ISO8061() << "\n";
  return 0;
}
