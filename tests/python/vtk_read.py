#!/usr/bin/python3
"""Prints what VTK's legacy reader takes from a result file, for the C++ tests to compare:
one line per item, "name: values"."""

import importlib
import sys

from support import vtk_legacy_reader


def cell_size_filter():
    """VTK's filter of signed cell sizes (lengths, areas, volumes)."""
    for module in ("vtkmodules.vtkFiltersVerdict", "paraview.modules.vtkFiltersVerdict", "vtk"):
        try:
            return importlib.import_module(module).vtkCellSizeFilter()
        except (ImportError, AttributeError):
            pass
    raise ImportError("VTK's Python module has no vtkCellSizeFilter")


def main(path):
    reader_class, to_numpy = vtk_legacy_reader()
    reader = reader_class()
    reader.SetFileName(path)
    reader.Update()
    if reader.GetErrorCode() != 0:
        sys.exit(f"VTK could not read {path}")
    grid = reader.GetOutput()
    print("points:", grid.GetNumberOfPoints())
    print("cells:", grid.GetNumberOfCells())
    for c in range(grid.GetNumberOfCells()):
        cell = grid.GetCell(c)
        ids = [cell.GetPointId(k) for k in range(cell.GetNumberOfPoints())]
        print(f"cell {c}: type {grid.GetCellType(c)} points", *ids)
        # Each VTK edge's end points, in VTK's edge order: a mid-edge node must sit between them.
        for e in range(cell.GetNumberOfEdges()):
            edge = cell.GetEdge(e)
            print(f"cell {c} edge {e}:", *[edge.GetPointId(k) for k in range(edge.GetNumberOfPoints())])
    sizes = cell_size_filter()
    sizes.SetInputData(grid)
    sizes.Update()
    cell_data = sizes.GetOutput().GetCellData()
    for name in ("Area", "Volume"):
        array = cell_data.GetArray(name)
        for c in range(grid.GetNumberOfCells()):
            if grid.GetCell(c).GetCellDimension() == (2 if name == "Area" else 3):
                print(f"cell {c} size: {array.GetValue(c)!r}")
    for data, where in ((grid.GetPointData(), "point"), (grid.GetCellData(), "cell")):
        for a in range(data.GetNumberOfArrays()):
            array = data.GetAbstractArray(a)
            values = to_numpy(array).reshape(-1)
            print(f"{where} {array.GetName()} {array.GetDataTypeAsString()} "
                  f"{array.GetNumberOfComponents()}:", *[repr(float(v)) for v in values])


if __name__ == "__main__":
    main(sys.argv[1])
