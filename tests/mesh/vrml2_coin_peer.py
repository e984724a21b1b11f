# Reads VRML 2.0 files with Coin3D and prints, for each, the number of
# triangles that its triangle callback sees (without those with two corners at
# one point), the bounding box of their corners in world coordinates and the
# sum of their cross products, which follows their winding. (Coin's own
# bounding box is not used: Coin sizes an ElevationGrid's box as dimension x
# spacing, one spacing more than the grid spans.)
import sys

import coin_scene

for path in sys.argv[1:]:
    root, failure = coin_scene.read(path, vrml2=True)
    if root is None:
        print("error " + failure)
        continue
    count, low, high, area = coin_scene.faces(root)
    print("triangles %d bbox %.9g %.9g %.9g %.9g %.9g %.9g area %.9g %.9g %.9g"
          % ((count,) + tuple(low) + tuple(high) + tuple(area)))
    root.unref()
