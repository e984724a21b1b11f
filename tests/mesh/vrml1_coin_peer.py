# Prints, for each VRML 1.0 file named on the command line, what Coin3D finds:
# the triangle count, the box around the triangles' corners in world space,
# and Coin's own bounding box (a transformed local box, so it may be larger
# than the shape under a rotation), one line per file.
import sys
from pivy import coin

coin.SoDB.init()
for path in sys.argv[1:]:
    inp = coin.SoInput()
    root = coin.SoDB.readAll(inp) if inp.openFile(path) else None
    if root is None:
        print("unreadable")
        continue
    root.ref()
    count = [0]
    low = [float("inf")] * 3
    high = [float("-inf")] * 3

    def triangle(userdata, action, v1, v2, v3):
        count[0] += 1
        model = action.getModelMatrix()
        for v in (v1, v2, v3):
            p = model.multVecMatrix(v.getPoint()).getValue()
            for c in range(3):
                low[c] = min(low[c], p[c])
                high[c] = max(high[c], p[c])

    action = coin.SoCallbackAction()
    action.addTriangleCallback(coin.SoShape.getClassTypeId(), triangle, None)
    action.apply(root)
    box = coin.SoGetBoundingBoxAction(coin.SbViewportRegion(100, 100))
    box.apply(root)
    b = box.getBoundingBox()
    print("triangles %d corners %.9g %.9g %.9g %.9g %.9g %.9g box %.9g %.9g %.9g %.9g %.9g %.9g"
          % ((count[0],) + tuple(low) + tuple(high) + tuple(b.getMin().getValue()) + tuple(b.getMax().getValue())))
