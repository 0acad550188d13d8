// A steel plate with a cooling channel: the left side held at a temperature that varies along
// it, heat flowing in through the top, the right side convecting to the air, the channel's
// wall held at the coolant's temperature. The bottom is insulated. Lengths in metres.
// Mesh: gmsh -2 -string 'Mesh.RecombineAll=1;' cooled-plate.geo -o cooled-plate.msh

W = 0.2;     // plate width (x)
H = 0.1;     // plate height (y)
R = 0.015;   // channel radius
cx = 0.13;   // channel centre
cy = 0.04;
h = 0.004;   // element size

Point(1) = {0, 0, 0, h};
Point(2) = {W, 0, 0, h};
Point(3) = {W, H, 0, h};
Point(4) = {0, H, 0, h};
Point(5) = {cx, cy, 0, h};  // the channel's centre: no element uses it
Point(6) = {cx + R, cy, 0, h / 2};
Point(7) = {cx, cy + R, 0, h / 2};
Point(8) = {cx - R, cy, 0, h / 2};
Point(9) = {cx, cy - R, 0, h / 2};

Line(1) = {1, 2};  // bottom
Line(2) = {2, 3};  // right
Line(3) = {3, 4};  // top
Line(4) = {4, 1};  // left
Circle(5) = {6, 5, 7};
Circle(6) = {7, 5, 8};
Circle(7) = {8, 5, 9};
Circle(8) = {9, 5, 6};

Curve Loop(1) = {1, 2, 3, 4};
Curve Loop(2) = {5, 6, 7, 8};
Plane Surface(1) = {1, 2};

Physical Curve("hot side") = {4};
Physical Curve("heater") = {3};
Physical Curve("air") = {2};
Physical Curve("channel") = {5, 6, 7, 8};
Physical Surface("steel") = {1};
