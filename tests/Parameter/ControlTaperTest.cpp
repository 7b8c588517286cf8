// The control-taper messages: the oneof that decides whether a taper exists,
// break points, and the packed quantization list.
#include "Parameter/ControlTaper.pb.h"

#include "ServiceTable.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VeskProtocolMessage;
using vesk_test::expectExactWire;
using vesk_test::wireBytes;

// control_position 0.5, value int32 3, detent 0.25.
const std::string kBreakPointWire =
    wireBytes({0x0D, 0x00, 0x00, 0x00, 0x3F, 0x12, 0x02, 0x10, 0x06, 0x1D, 0x00, 0x00, 0x80, 0x3E});

// Builds the break point whose bytes are kBreakPointWire. The one-point taper test reuses it, so
// the message and the constant must change together.
PiecewiseLinearControlTaper_BreakPoint breakPoint() {
  PiecewiseLinearControlTaper_BreakPoint p;
  p.set_control_position(0.5f);
  p.mutable_value()->set_int_value(3);
  p.set_detent(0.25f);
  return p;
}

TEST(ControlTaperSchema, NamesAndImports) {
  EXPECT_EQ(PiecewiseLinearControlTaper_BreakPoint::descriptor()->full_name(),
            "VeskProtocolMessage.PiecewiseLinearControlTaper.BreakPoint");
  // taper_type must have exactly one member, piecewise_linear. taper_type_case is what reports
  // whether a taper exists.
  const auto* oneof = ControlTaper::descriptor()->FindOneofByName("taper_type");
  ASSERT_NE(oneof, nullptr);
  ASSERT_EQ(oneof->field_count(), 1);
  EXPECT_EQ(oneof->field(0)->name(), "piecewise_linear");
  EXPECT_EQ(vesk_test::importsOf("Parameter/ControlTaper.proto"),
            std::vector<std::string>{"Parameter/Value.proto"});
}

TEST(ControlTaperWire, GoldenBytes) {
  {
    SCOPED_TRACE("break point");
    expectExactWire(breakPoint(), kBreakPointWire);
  }
  {
    SCOPED_TRACE("a piecewise-linear taper without points is still a taper");
    ControlTaper t;
    // mutable_piecewise_linear selects the oneof member even with no break points. It is written
    // as 0x0A 0x00.
    t.mutable_piecewise_linear();
    expectExactWire(t, wireBytes({0x0A, 0x00}));
    EXPECT_EQ(t.taper_type_case(), ControlTaper::kPiecewiseLinear);
  }
  {
    SCOPED_TRACE("taper with one point");
    ControlTaper t;
    *t.mutable_piecewise_linear()->add_break_point() = breakPoint();
    // The break point is nested twice. The inner length 0x0E is 14, the size of kBreakPointWire.
    // The outer length 0x10 is 2 + 14 = 16.
    expectExactWire(t, wireBytes({0x0A, 0x10, 0x0A, 0x0E}) + kBreakPointWire);
  }
  {
    SCOPED_TRACE("quantization is field 11, packed, negative entries ten bytes each");
    ControlTaper t;
    t.add_quantization(10);
    t.add_quantization(0);
    t.add_quantization(-5);
    // Negative int values are sign-extended to 64 bits, so -5 takes ten varint bytes. The packed
    // length is 1 + 1 + 10 = 12 (0x0C).
    expectExactWire(t, wireBytes({0x5A, 0x0C, 0x0A, 0x00, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0x01}));
    EXPECT_EQ(t.taper_type_case(), ControlTaper::TAPER_TYPE_NOT_SET);
  }
}

TEST(ControlTaperWire, UnpackedQuantizationIsAccepted) {
  ControlTaper t;
  t.add_quantization(10);
  t.add_quantization(2);
  // 0x58 is field 11 as a varint, with one key per value. Written back, the values form one packed
  // run under 0x5A with length 2.
  vesk_test::expectParsesTo(t, wireBytes({0x58, 0x0A, 0x58, 0x02}),
                            wireBytes({0x5A, 0x02, 0x0A, 0x02}));
}

}  // namespace
