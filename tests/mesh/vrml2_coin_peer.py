# Reads VRML 2.0 files with Coin3D (pivy) and prints, for each, the number of
# triangles that its triangle callback sees (those with two corners at one
# point not counted: Coin leaves out the repeated closing point of a cap,
# where the extrusion builder makes such a triangle), the bounding box of
# their corners in world coordinates and the sum of their cross products
# (b - a) x (c - a), which follows their winding. (The box of SoGetBoundingBoxAction is not used:
# Coin sizes an ElevationGrid's box as dimension x spacing, one spacing more
# than the grid spans.)
import sys
from pivy import coin
coin.SoDB.init()
for path in sys.argv[1:]:
    inp = coin.SoInput()
    if not inp.openFile(path):
        print("error open"); continue
    root = coin.SoDB.readAllVRML(inp)
    if root is None:
        print("error read"); continue
    root.ref()
    count = [0]
    low = [float("inf")] * 3
    high = [float("-inf")] * 3
    area = [0.0] * 3
    def triangle(userdata, action, v1, v2, v3):
        matrix = action.getModelMatrix()
        points = [matrix.multVecMatrix(v.getPoint()).getValue() for v in (v1, v2, v3)]
        for p in points:
            for i in range(3):
                low[i] = min(low[i], p[i])
                high[i] = max(high[i], p[i])
        a, b, c = points
        if a != b and b != c and c != a:
            count[0] += 1
        u = [b[i] - a[i] for i in range(3)]
        w = [c[i] - a[i] for i in range(3)]
        area[0] += u[1] * w[2] - u[2] * w[1]
        area[1] += u[2] * w[0] - u[0] * w[2]
        area[2] += u[0] * w[1] - u[1] * w[0]
    action = coin.SoCallbackAction()
    action.addTriangleCallback(coin.SoShape.getClassTypeId(), triangle, None)
    action.apply(root)
    print("triangles %d bbox %.9g %.9g %.9g %.9g %.9g %.9g area %.9g %.9g %.9g"
          % ((count[0],) + tuple(low) + tuple(high) + tuple(area)))
    root.unref()
