# What Coin3D (pivy) makes of VRML files, shared by the VRML 1.0 and VRML 2.0
# peer tests and read timings: the scene read, its triangles with the box
# around their corners in world space (and their winding), Coin's own
# bounding box, and the time of a read inside the process.
import time
from pivy import coin

coin.SoDB.init()


def read(path, vrml2):
    """The scene's root (referenced), or None when the file cannot be opened
    or read; with the reason as a second value."""
    inp = coin.SoInput()
    if not inp.openFile(path):
        return None, "open"
    root = coin.SoDB.readAllVRML(inp) if vrml2 else coin.SoDB.readAll(inp)
    if root is None:
        return None, "read"
    root.ref()
    return root, None


def triangles(root):
    """The triangle count that Coin's triangle callback sees and the lowest
    and highest corner coordinates in world space."""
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
    return count[0], low, high


def faces(root):
    """Like triangles, but a triangle with two corners at one point is not
    counted (Coin leaves out the repeated closing point of an extrusion's cap,
    where the extrusion builder makes such a triangle), and with the sum of
    the triangles' cross products (b - a) x (c - a) in world space, which
    follows their winding."""
    count = [0]
    low = [float("inf")] * 3
    high = [float("-inf")] * 3
    area = [0.0] * 3

    def triangle(userdata, action, v1, v2, v3):
        model = action.getModelMatrix()
        a, b, c = [model.multVecMatrix(v.getPoint()).getValue() for v in (v1, v2, v3)]
        for p in (a, b, c):
            for k in range(3):
                low[k] = min(low[k], p[k])
                high[k] = max(high[k], p[k])
        if a != b and b != c and c != a:
            count[0] += 1
        u = [b[k] - a[k] for k in range(3)]
        w = [c[k] - a[k] for k in range(3)]
        area[0] += u[1] * w[2] - u[2] * w[1]
        area[1] += u[2] * w[0] - u[0] * w[2]
        area[2] += u[0] * w[1] - u[1] * w[0]

    action = coin.SoCallbackAction()
    action.addTriangleCallback(coin.SoShape.getClassTypeId(), triangle, None)
    action.apply(root)
    return count[0], low, high, area


def bounding_box(root):
    """Coin's own box: a transformed local box, so it may be larger than the
    shape under a rotation."""
    action = coin.SoGetBoundingBoxAction(coin.SbViewportRegion(100, 100))
    action.apply(root)
    box = action.getBoundingBox()
    return tuple(box.getMin().getValue()), tuple(box.getMax().getValue())


def median_read_ms(path, vrml2, runs=7):
    """The median time of a read, without the interpreter's start and the
    release of the scene; exits when Coin cannot read the file."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        inp = coin.SoInput()
        if not inp.openFile(path):
            raise SystemExit("Coin3D could not open " + path)
        root = coin.SoDB.readAllVRML(inp) if vrml2 else coin.SoDB.readAll(inp)
        times.append(time.perf_counter() - start)
        if root is None:
            raise SystemExit("Coin3D could not read " + path)
        root = None
    times.sort()
    return times[len(times) // 2] * 1000
