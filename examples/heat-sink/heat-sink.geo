// A heat sink in cross-section: a copper base with aluminium fins on it, a chip under the
// middle of the base, the fins and the top of the base cooled by air. Lengths in metres.
// Mesh: gmsh -2 -order 2 heat-sink.geo -o heat-sink.msh

W = 0.06;    // base width (x)
B = 0.005;   // base thickness (y)
n = 7;       // fins
t = 0.002;   // fin thickness
F = 0.025;   // fin height above the base
C = 0.02;    // chip width, centred under the base
h = 0.0007;  // element size

p = (W - t) / (n - 1);  // fin pitch: the outer fins flush with the base's sides

// The base's outline: the bottom with the chip's ends, the right side, then the top from
// right to left through the roots of the fins.
Point(1) = {0, 0, 0, h};
Point(2) = {(W - C) / 2, 0, 0, h};
Point(3) = {(W + C) / 2, 0, 0, h};
Point(4) = {W, 0, 0, h};
Line(1) = {1, 2};  // bottom, left of the chip
Line(2) = {2, 3};  // the chip
Line(3) = {3, 4};  // bottom, right of the chip
top[] = {};        // the base's top, right to left
roots[] = {};      // the part of it under each fin
air[] = {};
For i In {n - 1 : 0 : -1}
  x = i * p;
  Point(10 + 4 * i) = {x + t, B, 0, h};
  Point(11 + 4 * i) = {x, B, 0, h};
  Point(12 + 4 * i) = {x, B + F, 0, h};
  Point(13 + 4 * i) = {x + t, B + F, 0, h};
EndFor
Line(4) = {4, 10 + 4 * (n - 1)};  // right side of the base: the last fin's root starts there
air[] += {4};
For i In {n - 1 : 0 : -1}
  root = newl; Line(root) = {10 + 4 * i, 11 + 4 * i};
  top[] += {root}; roots[] += {root};
  If (i > 0)
    gap = newl; Line(gap) = {11 + 4 * i, 10 + 4 * (i - 1)};  // base top between two fins
    top[] += {gap}; air[] += {gap};
  EndIf
EndFor
left = newl; Line(left) = {11, 1};  // left side of the base, below the first fin's root
air[] += {left};
base_loop = newll; Curve Loop(base_loop) = {1, 2, 3, 4, top[], left};
Plane Surface(1) = {base_loop};

fins[] = {};
For i In {0 : n - 1}
  l1 = newl; Line(l1) = {10 + 4 * i, 13 + 4 * i};  // right side of the fin, upwards
  l2 = newl; Line(l2) = {13 + 4 * i, 12 + 4 * i};  // the tip
  l3 = newl; Line(l3) = {12 + 4 * i, 11 + 4 * i};  // left side, downwards
  air[] += {l1, l2, l3};
  loop = newll; Curve Loop(loop) = {-roots[n - 1 - i], l1, l2, l3};
  s = news; Plane Surface(s) = {loop};
  fins[] += {s};
EndFor

Physical Curve("chip") = {2};
Physical Curve("air") = {air[]};
Physical Surface("copper") = {1};
Physical Surface("aluminium") = {fins[]};
