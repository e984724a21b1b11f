# Reads VRML 2.0 files with Coin3D (pivy) and prints, for each, the number of
# triangles that its triangle callback sees and the bounding box of their
# corners in world coordinates. (The box of SoGetBoundingBoxAction is not used:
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
    def triangle(userdata, action, v1, v2, v3):
        count[0] += 1
        matrix = action.getModelMatrix()
        for v in (v1, v2, v3):
            p = matrix.multVecMatrix(v.getPoint()).getValue()
            for i in range(3):
                low[i] = min(low[i], p[i])
                high[i] = max(high[i], p[i])
    action = coin.SoCallbackAction()
    action.addTriangleCallback(coin.SoShape.getClassTypeId(), triangle, None)
    action.apply(root)
    print("triangles %d bbox %.9g %.9g %.9g %.9g %.9g %.9g" % ((count[0],) + tuple(low) + tuple(high)))
    root.unref()
