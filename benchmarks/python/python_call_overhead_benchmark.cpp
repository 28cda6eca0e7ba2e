// Cost of calling the Robot from Python against the same C++ calls, in the same run. One
// simulated robot (in-process, ARMS group of 7 joints) serves a C++ Robot and a Python Robot
// made by the module norvakoxa in an embedded interpreter; once both hold a sample the
// streams stop, so every read copies the same sample.
//
// Python calls are made on the bound method objects (robot.states, robot.mode) through the
// interpreter's call protocol, as a Python program calls them; the floor is a trivial
// pybind11 function without arguments returning None, called the same way.
//
// Argument conversion: record attribute setters of the module called with lists of numbers,
// a flag and a dict of parameter values, each beside a function that takes the same record and
// value types with pybind11's own conversion (no None, text or complex checks) and stores the
// value likewise, called the same way. The difference per item is what the module's checks
// cost.
//
// Goal: robot.states() under 20 us and under 10x Robot::states(). Run inside
// scripts/netns-run.
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <array>
#include <map>
#include <variant>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "api/robot.h"
#include "records/commands.h"
#include "records/targets.h"
#include "sim/sim_robot.h"

namespace py = pybind11;

PYBIND11_EMBEDDED_MODULE(call_floor, m) {
  m.def("noop", [] {});
  // Setters with pybind11's own conversion, the anchors of the module's setters: each takes the
  // module's record and stores the value in it, as the module's setter does.
  using namespace norvak::oxa;
  m.def("set_q_m",
        [](JPos& record, const std::array<double, kSerialJointDoF>& value) { record.q_m = value; });
  m.def("set_tau_d",
        [](RtJointTorqueCmd& record, const std::vector<double>& value) { record.tau_d = value; });
  m.def("set_enable_gravity_comp",
        [](RtJointTorqueCmd& record, bool value) { record.enable_gravity_comp = value; });
  // The module's parameter value without its JPos and Coord alternatives, which this module
  // cannot convert.
  m.def("set_input_params",
        [](PrimitiveArgs& record,
           const std::map<std::string, std::variant<int, double, std::string, std::vector<int>,
                                                    std::vector<double>>>& value) {
          record.input_params.clear();
          for (const auto& [name, item] : value) {
            std::visit([&, name = name](const auto& v) { record.input_params.emplace(name, v); },
                       item);
          }
        });
}

namespace {

using norvak::oxa::Robot;

struct Setup {
  std::unique_ptr<norvak::sim::SimRobot> sim;
  std::unique_ptr<Robot> robot;
  py::object py_robot;
  py::object py_states;  // bound method robot.states
  py::object py_mode;    // bound method robot.mode
  py::object py_noop;
};

Setup* g_setup = nullptr;
double g_cpp_states_ns = 0.0;
double g_cpp_mode_ns = 0.0;
double g_floor_ns = 0.0;

double NsPerIteration(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() /
         static_cast<double>(state.iterations());
}

// Calls a Python callable without arguments and drops the result, as `f()` in Python does.
void CallPython(benchmark::State& state, const py::object& callable, double* out_ns) {
  PyObject* f = callable.ptr();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    PyObject* result = PyObject_CallNoArgs(f);
    if (result == nullptr) {
      state.SkipWithError("Python call failed");
      PyErr_Print();
      break;
    }
    Py_DECREF(result);
  }
  *out_ns = NsPerIteration(start, state);
}

void BM_Floor_PythonNoop(benchmark::State& state) {
  CallPython(state, g_setup->py_noop, &g_floor_ns);
}

void BM_Cpp_States(benchmark::State& state) {
  const Robot& robot = *g_setup->robot;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto states = robot.states();
    benchmark::DoNotOptimize(states);
  }
  g_cpp_states_ns = NsPerIteration(start, state);
}

void BM_Python_States(benchmark::State& state) {
  double ns = 0.0;
  CallPython(state, g_setup->py_states, &ns);
  state.counters["us_per_call"] = ns / 1000.0;
  if (g_cpp_states_ns > 0) state.counters["vs_cpp"] = ns / g_cpp_states_ns;
  if (g_floor_ns > 0) state.counters["vs_floor"] = ns / g_floor_ns;
}

void BM_Cpp_Mode(benchmark::State& state) {
  const Robot& robot = *g_setup->robot;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(robot.mode());
  g_cpp_mode_ns = NsPerIteration(start, state);
}

void BM_Python_Mode(benchmark::State& state) {
  double ns = 0.0;
  CallPython(state, g_setup->py_mode, &ns);
  state.counters["us_per_call"] = ns / 1000.0;
  if (g_cpp_mode_ns > 0) state.counters["vs_cpp"] = ns / g_cpp_mode_ns;
  if (g_floor_ns > 0) state.counters["vs_floor"] = ns / g_floor_ns;
}

// One argument conversion: `setter(record, value)` of the module beside `anchor(record,
// value)` of call_floor; `items` numbers are converted per call.
struct Conversion {
  py::object setter;
  py::object anchor;
  py::tuple args;
  int items;
};

void CallWithArgs(benchmark::State& state, const py::object& callable, const py::tuple& args,
                  double* out_ns) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    PyObject* result = PyObject_Call(callable.ptr(), args.ptr(), nullptr);
    if (result == nullptr) {
      state.SkipWithError("Python call failed");
      PyErr_Print();
      break;
    }
    Py_DECREF(result);
  }
  *out_ns = NsPerIteration(start, state);
}

// The anchor's time per call, set by BM_StockConvert right before the BM_Convert of the same
// conversion.
double g_stock_convert_ns = 0.0;

void BM_StockConvert(benchmark::State& state, const Conversion* conversion) {
  CallWithArgs(state, conversion->anchor, conversion->args, &g_stock_convert_ns);
}

void BM_Convert(benchmark::State& state, const Conversion* conversion) {
  double ns = 0.0;
  CallWithArgs(state, conversion->setter, conversion->args, &ns);
  state.counters["stock_ns"] = g_stock_convert_ns;
  state.counters["extra_ns_per_item"] = (ns - g_stock_convert_ns) / conversion->items;
}

// Each C++ anchor runs right before the Python call it anchors.
BENCHMARK(BM_Floor_PythonNoop);
BENCHMARK(BM_Cpp_States);
BENCHMARK(BM_Python_States);
BENCHMARK(BM_Cpp_Mode);
BENCHMARK(BM_Python_Mode);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  spdlog::set_level(spdlog::level::warn);
  int status = 0;
  py::scoped_interpreter interpreter;
  try {
    py::module_::import("sys").attr("path").attr("insert")(0, NORVAK_PYTHON_MODULE_DIR);
    py::module_ norvakoxa = py::module_::import("norvakoxa");
    Setup setup;
    setup.sim = std::make_unique<norvak::sim::SimRobot>();
    const std::vector<std::string> loopback{"127.0.0.1"};
    setup.robot = std::make_unique<Robot>(setup.sim->serial(), loopback, false);
    py::list py_loopback;
    py_loopback.append("127.0.0.1");
    setup.py_robot = norvakoxa.attr("Robot")(setup.sim->serial(), py_loopback, false);
    setup.py_states = setup.py_robot.attr("states");
    setup.py_mode = setup.py_robot.attr("mode");
    setup.py_noop = py::module_::import("call_floor").attr("noop");
    // Both hold a full sample, then the streams stop.
    for (int i = 0; i < 200 && (setup.robot->states().empty() || py::len(setup.py_states()) == 0);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (setup.robot->states().empty() || py::len(setup.py_states()) != 1) {
      throw std::runtime_error("no robot data arrived");
    }
    const std::size_t joints = setup.robot->states().begin()->second.q.size();
    std::printf("joints per group: %zu\n", joints);
    setup.sim->StopStream(norvak::sim::Stream::kBasicData);
    setup.sim->StopStream(norvak::sim::Stream::kRealtimeStates);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_setup = &setup;
    // name -> (record type, attribute, value, items converted, anchor).
    py::dict scope;
    py::exec(R"(
import numpy, norvakoxa as n
f32 = [numpy.float32(0.5)] * 7
CONVERSIONS = [
    ("JPos.q_m = 7 floats", n.JPos, "q_m", [0.5] * 7, 7, "set_q_m"),
    ("JPos.q_m = 7 numpy.float32", n.JPos, "q_m", f32, 7, "set_q_m"),
    ("JPos.q_m = float64 array of 7", n.JPos, "q_m", numpy.full(7, 0.5), 7, "set_q_m"),
    ("RtJointTorqueCmd.tau_d = 7 floats", n.RtJointTorqueCmd, "tau_d", [0.5] * 7, 7,
     "set_tau_d"),
    ("RtJointTorqueCmd.tau_d = 7 ints", n.RtJointTorqueCmd, "tau_d", [1] * 7, 7, "set_tau_d"),
    ("RtJointTorqueCmd.tau_d = 7 numpy.float32", n.RtJointTorqueCmd, "tau_d", f32, 7,
     "set_tau_d"),
    ("RtJointTorqueCmd.enable_gravity_comp = True", n.RtJointTorqueCmd, "enable_gravity_comp",
     True, 1, "set_enable_gravity_comp"),
    ("PrimitiveArgs.input_params = {int, float, 7 floats}", n.PrimitiveArgs, "input_params",
     {"n": 3, "v": 0.5, "l": [0.5] * 7}, 9, "set_input_params"),
]
)",
             py::globals(), scope);
    const py::module_ floor = py::module_::import("call_floor");
    std::vector<Conversion> conversions;
    for (const auto& row : scope["CONVERSIONS"]) {
      const auto fields = row.cast<py::tuple>();
      const py::object record = fields[1]();
      conversions.push_back(Conversion{fields[1].attr(fields[2]).attr("fset"),
                                       floor.attr(fields[5]), py::make_tuple(record, fields[3]),
                                       fields[4].cast<int>()});
    }
    for (std::size_t i = 0; i < conversions.size(); ++i) {
      const std::string name = py::str(py::tuple(scope["CONVERSIONS"][py::int_(i)])[0]);
      benchmark::RegisterBenchmark(("BM_StockConvert/" + name).c_str(), BM_StockConvert,
                                   &conversions[i]);
      benchmark::RegisterBenchmark(("BM_Convert/" + name).c_str(), BM_Convert, &conversions[i]);
    }
    benchmark::RunSpecifiedBenchmarks();
    g_setup = nullptr;
    conversions.clear();
    // The Python robot goes before the interpreter and the simulator.
    setup.py_states = py::object();
    setup.py_mode = py::object();
    setup.py_robot = py::object();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "python_call_overhead_benchmark: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
