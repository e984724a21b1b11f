// The renderer's two programs (vs_4_1, ps_4_1). No compiler on the build
// machines builds them, so mesh_shaders.cpp states the same programs in
// assembly and generate_shader_bytecode writes the byte code that the
// deliverables embed (render/gpu/shader_bytecode.inc). Keep the two in step.

cbuffer Eye : register(b0) {
  float4x4 worldToScreen;  // column_major: register i holds row i of the row-vector matrix
  float3 eye_xyzInWorld;
};

cbuffer Material : register(b1) {
  float3 material_emissive;
  float3 material_ambient;
  float3 material_diffuse;
  float material_coverage;  // opacity, 1 - transparency
  float3 material_specular;
  float material_specularExponent;
};

cbuffer ShadingConstants : register(b0) {
  bool shading_doubleSided;
  bool shading_alphaTested;
};

Texture2D theTexture : register(t0);
SamplerState anisotropic : register(s0);

struct VertexInput {
  float3 pos : POSITION;
  float3 normal : NORMAL;
  float4 ambient : AMBIENT;    // colour bytes as value / 255
  float4 diffuse : DIFFUSE;
  float4 specular : SPECULAR;  // a: sqrt(exponent / 1024)
  float3 emission : EMISSION;
  float2 uv : UV;
  float3 obj2wrl[4] : OBJ2WRL;  // per instance: rows x, y, z, translation
  float3 nrm2wrl[3] : NRM2WRL;  // per instance: normals to world space
};

struct Interpolants {
  float4 position : SV_Position;
  float3 viewRay : Texcoord0;
  float3 normal : Texcoord1;
  float4 base : Texcoord2;      // rgb colour, a opacity
  float4 specular : Texcoord3;  // rgb colour, a exponent
  float3 emission : Texcoord4;
  float2 uv : Texcoord5;        // centroid in the mesh thumbnailer's variant
};

Interpolants MeshVertexShader(VertexInput v) {
  Interpolants o;
  float3 w = v.pos.x * v.obj2wrl[0] + v.pos.y * v.obj2wrl[1] + v.pos.z * v.obj2wrl[2] + v.obj2wrl[3];
  o.position = mul(worldToScreen, float4(w, 1));
  o.viewRay = w - eye_xyzInWorld;
  o.normal = v.normal.x * v.nrm2wrl[0] + v.normal.y * v.nrm2wrl[1] + v.normal.z * v.nrm2wrl[2];
  o.base.rgb = material_diffuse * v.diffuse.rgb + 0.2 * material_ambient * v.ambient.rgb;
  o.base.a = material_coverage * v.diffuse.a + 0.2 * material_coverage * v.ambient.a;
  o.specular.rgb = material_specular * v.specular.rgb;
  o.specular.a = 1024 * v.specular.a * v.specular.a * material_specularExponent;
  o.emission = material_emissive * v.emission;
  o.uv = v.uv;
  return o;
}

// The standard sample patterns for 1, 2, 4, 8 and 16 samples in 1/16 pixel;
// the pattern of n samples starts at entry n - 1. (The positions are constants
// rather than queried: not every driver executes the sample-position query.)
static const float2 kSamplePositions[31] = {
  float2(0, 0),
  float2(4, 4), float2(-4, -4),
  float2(-2, -6), float2(6, -2), float2(-6, 2), float2(2, 6),
  float2(1, -3), float2(-1, 3), float2(5, 1), float2(-3, -5), float2(-5, 5), float2(-7, -1), float2(3, 7),
  float2(7, -7),
  float2(1, 1), float2(-1, -3), float2(-3, 2), float2(4, -1), float2(-5, -2), float2(2, 5), float2(5, 3),
  float2(3, -5), float2(-2, 6), float2(0, -7), float2(-4, -6), float2(-6, 4), float2(-8, 0), float2(7, -4),
  float2(6, 7), float2(-7, -8),
};

static const float3 L = float3(0.2857143, 0.8571429, 0.4285714);

float4 MeshPixelShader(Interpolants i, out uint coverage : SV_Coverage) : SV_Target {
  float3 n0 = i.normal;
  if (shading_doubleSided && dot(i.viewRay, n0) > 0) n0 = -n0;  // seen from behind: lit as the front
  float4 t = theTexture.Sample(anisotropic, i.uv);
  float a = t.a * i.base.a;
  float3 N = normalize(n0);
  float3 V = normalize(i.viewRay);
  float3 R = V - 2 * dot(V, N) * N;
  float k = 0.08 * saturate(R.y + 1) + 0.15 * max(R.y, 0) + 0.3 * abs(R.x) + 0.65 * max(dot(R, L), 0);
  float d = 0.2 * (0.6 + 0.3 * N.y) + 0.08 * abs(N.x) + 0.8 * max(dot(N, L), 0);
  float3 c = i.emission * i.emission * t.rgb + d * i.base.rgb * i.base.rgb * t.rgb +
             i.specular.rgb * i.specular.rgb * exp2(log2(min(k, 1)) * i.specular.a);
  if (!shading_alphaTested) {
    coverage = 0xFF;
  } else {
    float2 du = ddx(i.uv), dv = ddy(i.uv);
    uint n = min(GetRenderTargetSampleCount(), 16);
    uint mask = 0;
    for (uint s = 0; s < n; ++s) {
      float2 p = kSamplePositions[n - 1 + s] / 16;
      float2 at = i.uv + p.x * du + p.y * dv;
      if (theTexture.SampleGrad(anisotropic, at, du, dv).a >= 0.66) mask |= 1u << s;
    }
    coverage = mask;
  }
  return float4(a * c, a);
}
