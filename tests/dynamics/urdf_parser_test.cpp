// URDF text to multibody: numbering, conventions and the refusal of malformed text.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "dynamics/forward_kinematics.h"
#include "dynamics/urdf_parser.h"

namespace norvak::dynamics {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A tree whose document order differs from both alphabetical and nesting order: the right
// branch's joint is listed first, and one link comes before the root.
const char* const kTree = R"(<?xml version="1.0"?>
<robot name="tree">
  <link name="right_tip"/>
  <joint name="j_right" type="continuous"><parent link="torso"/><child link="right"/></joint>
  <link name="torso"/>
  <joint name="j_left_tip" type="prismatic"><parent link="left"/><child link="left_tip"/>
    <axis xyz="0 0 -2"/></joint>
  <joint name="j_left" type="revolute"><parent link="torso"/><child link="left"/>
    <axis xyz="0 1 0"/></joint>
  <link name="left"/>
  <link name="left_tip"/>
  <link name="right"/>
  <joint name="j_right_tip" type="fixed"><parent link="right"/><child link="right_tip"/></joint>
  <transmission name="t"><joint name="j_left"/></transmission>
</robot>)";

// torso is the only link no joint names as a child, so it is body 0 even though right_tip comes
// first in the text. Children follow in the document order of their joints: j_right precedes
// j_left, so the right branch is numbered first. Joint names list only the moving joints, in body
// order, so j_left precedes j_left_tip although the text lists them the other way round. The
// transmission element is passed over.
TEST(UrdfParser, NumbersDepthFirstInJointDocumentOrder) {
  const MultiBody mb = ParseUrdf(kTree);
  EXPECT_THAT(mb.link_names(), ElementsAre("torso", "right", "right_tip", "left", "left_tip"));
  EXPECT_THAT(mb.joint_names(), ElementsAre("j_right", "j_left", "j_left_tip"));
  // The fixed j_right_tip adds no coordinate.
  EXPECT_EQ(mb.dof(), 3);
  EXPECT_EQ(mb.parent(mb.body_index("left_tip")), mb.body_index("left"));
  // continuous maps to revolute.
  EXPECT_EQ(mb.joint(mb.body_index("right")).type, JointType::kRevolute);  // continuous
  EXPECT_EQ(mb.joint(mb.body_index("left_tip")).type, JointType::kPrismatic);
  // -1 marks a body without a coordinate; an unknown name also gives -1 instead of throwing.
  EXPECT_EQ(mb.q_index(mb.body_index("right_tip")), -1);
  EXPECT_EQ(mb.body_index("nowhere"), -1);
  // Missing axis is x; given axes come out normalised.
  EXPECT_EQ(mb.joint(mb.body_index("right")).axis, Eigen::Vector3d::UnitX());
  EXPECT_EQ(mb.joint(mb.body_index("left_tip")).axis, -Eigen::Vector3d::UnitZ());
}

TEST(UrdfParser, HonoursOriginsAndInertialFrames) {
  const MultiBody mb = ParseUrdf(R"(<robot name="r">
    <link name="a"/>
    <link name="b"><inertial>
      <origin xyz=" 0.1 -0.2  +0.3 " rpy="0 0 1.5707963267948966"/><mass value=" 2 "/>
      <inertia ixx="1" iyy="2" izz="3" ixy="0.1" ixz="0" iyz="0"/></inertial></link>
    <joint name="j" type="revolute"><parent link="a"/><child link="b"/>
      <origin xyz="1 2 3" rpy="1.5707963267948966 0 0"/><axis xyz="0 0 1"/></joint>
  </robot>)");
  // Body 1 is b; the root a is body 0.
  const Body& b = mb.body(1);
  EXPECT_DOUBLE_EQ(b.mass, 2.0);
  // Padding spaces and a leading plus sign are accepted in numbers.
  EXPECT_TRUE(b.com.isApprox(Eigen::Vector3d(0.1, -0.2, 0.3)));
  // A quarter turn about z swaps the x and y axes of the inertia and negates their product.
  Eigen::Matrix3d expected;
  // Body::inertia is about the centre of mass in the link frame. R I R transposed, with R the
  // quarter turn, gives (0,0) = 2, (1,1) = 1 and (0,1) = -0.1.
  expected << 2, -0.1, 0, -0.1, 1, 0, 0, 0, 3;
  EXPECT_LT((b.inertia - expected).cwiseAbs().maxCoeff(), 1e-12);
  // Parallel-axis shift to the link origin with m = 2 and c = (0.1, -0.2, 0.3). izz gains m(cx² +
  // cy²) = 0.1, giving 3.1, and ixy loses m cx cy = -0.04, giving -0.06.
  const Eigen::Matrix3d at_origin = b.InertiaAtOrigin();
  EXPECT_NEAR(at_origin(2, 2), 3 + 2 * (0.01 + 0.04), 1e-12);
  EXPECT_NEAR(at_origin(0, 1), -0.1 - 2 * (0.1 * -0.2), 1e-12);

  MultiBodyState st(mb);
  st.q[0] = 1.5707963267948966;
  ForwardKinematics(mb, st);
  const Eigen::Isometry3d pose = LinkPose(mb, st, 1);
  // The joint turns about its own origin, so the translation is the joint origin whatever q is.
  EXPECT_TRUE(pose.translation().isApprox(Eigen::Vector3d(1, 2, 3)));
  // Roll of a quarter turn puts the joint's z along world -y; turning about it maps the
  // body's x to world z.
  EXPECT_LT((pose.linear() * Eigen::Vector3d::UnitZ() + Eigen::Vector3d::UnitY()).norm(), 1e-12);
  EXPECT_LT((pose.linear() * Eigen::Vector3d::UnitX() - Eigen::Vector3d::UnitZ()).norm(), 1e-12);
}

// A hostile or generated text may be very deep: numbering and kinematics must neither
// recurse nor keep per-body ancestor lists.
TEST(UrdfParser, HandlesVeryDeepChains) {
  // Odd joints are fixed and even ones revolute, giving 50000 bodies past the root and 25000
  // coordinates; each joint lifts its child by 1 along z.
  constexpr int kDepth = 50000;
  std::string text = "<robot name='deep'><link name='l0'/>";
  for (int i = 1; i <= kDepth; ++i) {
    const std::string n = std::to_string(i), p = std::to_string(i - 1);
    text += "<link name='l" + n + "'/><joint name='j" + n + "' type='" +
            (i % 2 == 0 ? "revolute" : "fixed") + "'><parent link='l" + p + "'/><child link='l" +
            n + "'/><origin xyz='0 0 1'/></joint>";
  }
  text += "</robot>";
  const MultiBody mb = ParseUrdf(text);
  ASSERT_EQ(mb.num_bodies(), kDepth + 1);
  EXPECT_EQ(mb.dof(), kDepth / 2);
  MultiBodyState st(mb);
  // With every joint at zero the unit offsets add to exactly 50000, since sums of whole numbers
  // this small are exact in double.
  EXPECT_DOUBLE_EQ(LinkPose(mb, st, kDepth).translation().z(), kDepth);
}

// One refusal case: a label that also names the test, the text, and a substring the error message
// must contain.
struct BadUrdf {
  const char* what;
  const char* text;
  const char* message;
};

class MalformedUrdf : public ::testing::TestWithParam<BadUrdf> {};

// Only UrdfError is caught. Acceptance fails through FAIL, any other exception escapes and fails
// the test, and a UrdfError with the wrong message fails the substring match.
TEST_P(MalformedUrdf, IsRefusedWithAClearError) {
  try {
    ParseUrdf(GetParam().text);
    FAIL() << "accepted " << GetParam().what;
  } catch (const UrdfError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
}

// Two unjoined links a and b; alone they form the "two roots" case.
#define LINKS R"(<link name="a"/><link name="b"/>)"
// Splices the type and the extra elements into one joint from a to b by string-literal
// concatenation, so both arguments must be literals.
#define JOINT(type, extra) \
  R"(<joint name="j" type=")" type R"("><parent link="a"/><child link="b"/>)" extra "</joint>"

// A joint from a link to itself leaves no link without a parent and so reports "no root link". A
// cycle beside a genuine root r is caught as a cycle instead. nan is refused with the same "is not
// a number" message as "3m", and vectors of two or of four numbers are both refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedUrdf,
    ::testing::Values(
        BadUrdf{"broken xml", "<robot><link name='a'></robot>", "malformed XML"},
        BadUrdf{"empty text", "", "malformed XML"},
        BadUrdf{"no robot", "<model><link name='a'/></model>", "no <robot>"},
        BadUrdf{"no links", "<robot name='r'/>", "no links"},
        BadUrdf{"unnamed link", "<robot><link/></robot>", "a link has no name"},
        BadUrdf{"duplicate link", "<robot>" LINKS "<link name='a'/></robot>",
                "two bodies named 'a'"},
        BadUrdf{"floating", "<robot>" LINKS JOINT("floating", "") "</robot>",
                "type 'floating', which is not supported"},
        BadUrdf{"planar", "<robot>" LINKS JOINT("planar", "") "</robot>",
                "type 'planar', which is not supported"},
        BadUrdf{"unknown type", "<robot>" LINKS JOINT("ball", "") "</robot>",
                "unknown type 'ball'"},
        BadUrdf{"no type", R"(<robot>)" LINKS R"(<joint name="j"/></robot>)", "has no type"},
        BadUrdf{"unknown child",
                R"(<robot><link name="a"/><joint name="j" type="fixed"><parent link="a"/>
                   <child link="c"/></joint></robot>)",
                "names unknown child link 'c'"},
        BadUrdf{"unknown parent",
                R"(<robot><link name="b"/><joint name="j" type="fixed"><parent link="x"/>
                   <child link="b"/></joint></robot>)",
                "names unknown parent link 'x'"},
        BadUrdf{"no parent element",
                R"(<robot>)" LINKS
                R"(<joint name="j" type="fixed"><child link="b"/></joint></robot>)",
                "has no parent link"},
        BadUrdf{"two parents",
                R"(<robot><link name="a"/><link name="b"/><link name="c"/>
                   <joint name="j1" type="fixed"><parent link="a"/><child link="c"/></joint>
                   <joint name="j2" type="fixed"><parent link="b"/><child link="c"/></joint>
                   </robot>)",
                "link 'c' has two parents"},
        BadUrdf{"duplicate joint",
                R"(<robot><link name="a"/><link name="b"/><link name="c"/>
                   <joint name="j" type="fixed"><parent link="a"/><child link="b"/></joint>
                   <joint name="j" type="fixed"><parent link="b"/><child link="c"/></joint>
                   </robot>)",
                "two joints named 'j'"},
        BadUrdf{"cycle, no root", R"(<robot>)" LINKS R"(
                   <joint name="j1" type="fixed"><parent link="a"/><child link="b"/></joint>
                   <joint name="j2" type="fixed"><parent link="b"/><child link="a"/></joint>
                   </robot>)",
                "no root link"},
        BadUrdf{"cycle beside a root",
                R"(<robot><link name="r"/><link name="a"/><link name="b"/>
                   <joint name="j1" type="fixed"><parent link="a"/><child link="b"/></joint>
                   <joint name="j2" type="fixed"><parent link="b"/><child link="a"/></joint>
                   </robot>)",
                "cycle through link"},
        BadUrdf{"joint to itself",
                R"(<robot><link name="a"/><joint name="j" type="fixed"><parent link="a"/>
                   <child link="a"/></joint></robot>)",
                "no root link"},
        BadUrdf{"two roots", "<robot>" LINKS "</robot>", "several root links"},
        BadUrdf{"zero axis", "<robot>" LINKS JOINT("revolute", R"(<axis xyz="0 0 0"/>)") "</robot>",
                "zero axis"},
        BadUrdf{"short vector", "<robot>" LINKS JOINT("fixed", R"(<origin xyz="1 2"/>)") "</robot>",
                "is not three numbers"},
        BadUrdf{"long vector",
                "<robot>" LINKS JOINT("fixed", R"(<origin rpy="1 2 3 4"/>)") "</robot>",
                "is not three numbers"},
        BadUrdf{"not a number",
                "<robot>" LINKS JOINT("fixed", R"(<origin xyz="1 2 3m"/>)") "</robot>",
                "'3m' is not a number"},
        BadUrdf{"not finite",
                "<robot>" LINKS JOINT("fixed", R"(<origin xyz="1 nan 3"/>)") "</robot>",
                "'nan' is not a number"},
        BadUrdf{"inertial without mass",
                R"(<robot><link name="a"><inertial><inertia ixx="1" iyy="1" izz="1" ixy="0"
                   ixz="0" iyz="0"/></inertial></link></robot>)",
                "inertial has no mass"},
        BadUrdf{"inertia missing a term",
                R"(<robot><link name="a"><inertial><mass value="1"/><inertia ixx="1" iyy="1"
                   izz="1" ixy="0" ixz="0"/></inertial></link></robot>)",
                "has no iyz"}),
    [](const auto& info) {
      // gtest parameter names may hold only letters, digits and underscores, so every other
      // character becomes '_': "cycle, no root" becomes "cycle__no_root".
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace norvak::dynamics
