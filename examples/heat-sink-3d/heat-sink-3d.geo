// A heat sink in three dimensions: a copper base 60 x 40 x 5 mm with seven aluminium fins
// 2 mm thick and 25 mm tall, a 20 x 20 mm chip under the middle of the base; the fins and the
// base's top and sides in air, the base's bottom beside the chip insulated. Lengths in metres.
// Mesh: gmsh -3 heat-sink-3d.geo -o heat-sink-3d.msh
SetFactory("OpenCASCADE");

W = 0.06;    // base width (x)
D = 0.04;    // base depth (y)
B = 0.005;   // base thickness (z)
n = 7;       // fins
t = 0.002;   // fin thickness
F = 0.025;   // fin height above the base
C = 0.02;    // the chip's side, centred under the base
e = 1e-6;    // tolerance of the boxes that pick the parts

Mesh.MeshSizeMax = 0.002;
Mesh.MeshSizeMin = 0.001;

p = (W - t) / (n - 1);
Box(1) = {0, 0, 0, W, D, B};
For i In {0 : n - 1}
  Box(2 + i) = {i * p, 0, B, t, D, F};
EndFor
Rectangle(100) = {(W - C) / 2, (D - C) / 2, 0, C, C};
BooleanFragments{ Volume{1 : n + 1}; Delete; }{ Surface{100}; Delete; }

base[] = Volume In BoundingBox{-e, -e, -e, W + e, D + e, B + e};
fins[] = Volume In BoundingBox{-e, -e, B - e, W + e, D + e, B + F + e};
chip[] = Surface In BoundingBox{(W - C) / 2 - e, (D - C) / 2 - e, -e, (W + C) / 2 + e, (D + C) / 2 + e, e};
bottom[] = Surface In BoundingBox{-e, -e, -e, W + e, D + e, e};
air[] = CombinedBoundary{ Volume{base[], fins[]}; };
air[] -= bottom[];

Physical Surface("chip") = {chip[]};
Physical Surface("air") = {air[]};
Physical Volume("copper") = {base[]};
Physical Volume("aluminium") = {fins[]};
