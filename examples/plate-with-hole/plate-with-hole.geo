// A rectangular plate with a circular hole. The flux enters through the left side
// and leaves through the right side; u = 0 on the hole's boundary.
// Mesh: gmsh -2 plate-with-hole.geo -o plate-with-hole.msh
// Options such as -order 2 or -string 'Mesh.RecombineAll=1;' pick the other element kinds.

W = 4.0;   // plate width (x)
H = 2.0;   // plate height (y)
R = 0.5;   // hole radius, centred in the plate
h = 0.15;  // element size

Point(1) = {0, 0, 0, h};
Point(2) = {W, 0, 0, h};
Point(3) = {W, H, 0, h};
Point(4) = {0, H, 0, h};
Point(5) = {W/2, H/2, 0, h};      // the hole's centre: no element uses it
Point(6) = {W/2 + R, H/2, 0, h/2};
Point(7) = {W/2, H/2 + R, 0, h/2};
Point(8) = {W/2 - R, H/2, 0, h/2};
Point(9) = {W/2, H/2 - R, 0, h/2};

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

Physical Curve("inlet") = {4};
Physical Curve("outlet") = {2};
Physical Curve("dirichlet") = {5, 6, 7, 8};
Physical Surface("plate") = {1};
