// A block with a cooling channel through it: 100 x 50 x 30 mm of steel, heated on its top
// face, the channel's wall (radius 6 mm, along x) at the coolant's temperature, the four
// sides in air, the bottom insulated. Lengths in metres.
// Mesh: gmsh -3 -order 2 cooling-channel.geo -o cooling-channel.msh
SetFactory("OpenCASCADE");

L = 0.1;     // length (x), along the channel
D = 0.05;    // depth (y)
H = 0.03;    // height (z)
R = 0.006;   // channel radius
cy = 0.025;  // channel axis
cz = 0.012;
e = 1e-6;

Mesh.MeshSizeMax = 0.004;
Mesh.MeshSizeMin = 0.0015;

Box(1) = {0, 0, 0, L, D, H};
Cylinder(2) = {0, cy, cz, L, 0, 0, R};
BooleanDifference(3) = { Volume{1}; Delete; }{ Volume{2}; Delete; };

top[] = Surface In BoundingBox{-e, -e, H - e, L + e, D + e, H + e};
bottom[] = Surface In BoundingBox{-e, -e, -e, L + e, D + e, e};
channel[] = Surface In BoundingBox{-e, cy - R - e, cz - R - e, L + e, cy + R + e, cz + R + e};
air[] = Boundary{ Volume{3}; };
air[] -= {top[], bottom[], channel[]};

Physical Surface("heater") = {top[]};
Physical Surface("channel") = {channel[]};
Physical Surface("air") = {air[]};
Physical Volume("steel") = {3};
