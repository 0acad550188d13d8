// The problem benchmark's plate: [0,2] x [0,1] of two materials meeting at x = 1, held at a
// value that varies along its left side, convecting on its right side, insulated at the top and
// bottom. Straight sides only, so that 6-node triangles have their middle nodes at the middles.
// Mesh: gmsh -2 -setnumber h 0.0015 problem_plate.geo -o plate.msh   (about 1M nodes)
//       gmsh -2 -order 2 -setnumber h 0.003 problem_plate.geo -o plate.msh

If (!Exists(h))
  h = 0.05;
EndIf

Point(1) = {0, 0, 0, h};
Point(2) = {1, 0, 0, h};
Point(3) = {2, 0, 0, h};
Point(4) = {2, 1, 0, h};
Point(5) = {1, 1, 0, h};
Point(6) = {0, 1, 0, h};

Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};  // right
Line(4) = {4, 5};
Line(5) = {5, 6};
Line(6) = {6, 1};  // left
Line(7) = {2, 5};  // the interface

Curve Loop(1) = {1, 7, 5, 6};
Curve Loop(2) = {2, 3, 4, -7};
Plane Surface(1) = {1};
Plane Surface(2) = {2};

Physical Curve("left") = {6};
Physical Curve("right") = {3};
Physical Surface("steel") = {1};
Physical Surface("copper") = {2};
