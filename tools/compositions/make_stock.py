#!/usr/bin/env python3
"""Writes our own stock compositions (data/compositions/*.qtz) as XML property lists: the image
processors compositions name under /System/Library/Compositions/, built from our patches, with the
published ports compositions wire to them. Run from the repository root after editing."""
import plistlib, os

def node(cls, key, inputs=None, identifier=None, **state):
    st = dict(state)
    if inputs:
        st['ivarInputPortStates'] = {k: {'value': v} for k, v in inputs.items()}
    n = {'class': cls, 'key': key, 'state': st}
    if identifier:
        n['identifier'] = identifier
    return n

def filt(key, identifier, **inputs):
    return node('QCImageFilter', key, inputs, identifier, version=2, hasBypass=False, normalizeCoordinates=False)

def expr(key, text):
    return node('QCExpression', key, expression=text)

def wire(connections, src, sport, dst, dport):
    connections['connection_%d' % (len(connections) + 1)] = {
        'sourceNode': src, 'sourcePort': sport, 'destinationNode': dst, 'destinationPort': dport}

def composition(name, nodes, connections, published_in, published_out, description,
                protocol='com.apple.QuartzComposer.protocol.image-filter'):
    root = {'class': 'QCPatch', 'state': {
        'nodes': nodes, 'connections': connections,
        'publishedInputPorts': [{'key': k, 'node': n, 'port': p} for k, n, p in published_in],
        'publishedOutputPorts': [{'key': k, 'node': n, 'port': p} for k, n, p in published_out],
    }}
    data = {'rootPatch': root, 'description': description,
            'protocols': [protocol] if protocol else [], 'frameworkVersion': 'vesperplay'}
    with open(os.path.join('data/compositions', name + '.qtz'), 'wb') as f:
        plistlib.dump(data, f, fmt=plistlib.FMT_XML, sort_keys=True)

# Blur: amount 0…1 → a Gaussian blur of up to 20 pixels; "cleanEdge" crops the result to the image.
c = {}
nodes = [node('QCSplitter', 'Image', portClass='QCGLImagePort'), expr('Radius', 'amount * 20'),
         filt('Blur', 'CIGaussianBlur'),
         node('QCImageDimensions', 'Size'),
         filt('Crop', 'CICrop'),
         node('QCMultiplexer', 'Edge', portClass='QCGLImagePort', inputCount=2)]
wire(c, 'Image', 'output', 'Blur', 'inputImage')
wire(c, 'Image', 'output', 'Size', 'inputImage')
wire(c, 'Radius', 'outputResult', 'Blur', 'inputRadius')
wire(c, 'Size', 'outputPixelsWide', 'Crop', 'inputRectangle_Z')
wire(c, 'Size', 'outputPixelsHigh', 'Crop', 'inputRectangle_W')
wire(c, 'Blur', 'outputImage', 'Crop', 'inputImage')
wire(c, 'Blur', 'outputImage', 'Edge', 'source_0')
wire(c, 'Crop', 'outputImage', 'Edge', 'source_1')
composition('Blur', nodes, c,
            [('_protocolInput_Image', 'Image', 'input'), ('amount', 'Radius', 'amount'), ('cleanEdge', 'Edge', 'inputIndex')],
            [('_protocolOutput_Image', 'Edge', 'output')],
            'Blurs the image by an amount from 0 to 1; a clean edge keeps the image size.')

# Bulge: a bump about the point X, Y (−1…1 across the image), amount as the bump's scale.
c = {}
nodes = [node('QCSplitter', 'Image', portClass='QCGLImagePort'), node('QCImageDimensions', 'Size'),
         expr('CenterX', '(x + 1) / 2 * w'), expr('CenterY', '(y + 1) / 2 * h'), expr('Radius', 'min(w, h) / 2'),
         filt('Bump', 'CIBumpDistortion'), filt('Crop', 'CICrop')]
for e, var, out in (('CenterX', 'w', 'outputPixelsWide'), ('CenterY', 'h', 'outputPixelsHigh')):
    wire(c, 'Size', out, e, var)
wire(c, 'Image', 'output', 'Size', 'inputImage')
wire(c, 'Image', 'output', 'Bump', 'inputImage')
wire(c, 'Size', 'outputPixelsWide', 'Radius', 'w')
wire(c, 'Size', 'outputPixelsHigh', 'Radius', 'h')
wire(c, 'CenterX', 'outputResult', 'Bump', 'inputCenter_X')
wire(c, 'CenterY', 'outputResult', 'Bump', 'inputCenter_Y')
wire(c, 'Radius', 'outputResult', 'Bump', 'inputRadius')
wire(c, 'Bump', 'outputImage', 'Crop', 'inputImage')
wire(c, 'Size', 'outputPixelsWide', 'Crop', 'inputRectangle_Z')
wire(c, 'Size', 'outputPixelsHigh', 'Crop', 'inputRectangle_W')
composition('Bulge', nodes, c,
            [('_protocolInput_Image', 'Image', 'input'), ('amount', 'Bump', 'inputScale'), ('_protocolInput_X', 'CenterX', 'x'), ('_protocolInput_Y', 'CenterY', 'y')],
            [('_protocolOutput_Image', 'Crop', 'outputImage')],
            'Bulges the image about a point given from −1 to 1 across it.')

# Color Controls: hue turn (degrees), then saturation, brightness and contrast.
c = {}
nodes = [filt('Hue', 'CIHueAdjust'), filt('Controls', 'CIColorControls')]
wire(c, 'Hue', 'outputImage', 'Controls', 'inputImage')
composition('Color Controls', nodes, c,
            [('_protocolInput_Image', 'Hue', 'inputImage'), ('hue', 'Hue', 'inputAngle'),
             ('saturation', 'Controls', 'inputSaturation'), ('brightness', 'Controls', 'inputBrightness'),
             ('contrast', 'Controls', 'inputContrast')],
            [('_protocolOutput_Image', 'Controls', 'outputImage')],
            'Turns the hue and adjusts saturation, brightness and contrast.')

# Compound Eye: the image seen through a honeycomb of small lenses; amount 0…1 sets the lens size.
kernel = '''kernel vec4 compoundEye(sampler image, float amount)
{
  vec2 size = samplerSize(image);
  float cell = mix(4.0, 40.0, clamp(amount, 0.0, 1.0));
  vec2 p = destCoord() - samplerOrigin(image);
  // Hexagonal cells: two offset rectangular grids, the nearer centre wins.
  vec2 r = vec2(1.0, 1.7320508) * cell;
  vec2 a = mod(p, r) - r * 0.5;
  vec2 b = mod(p - r * 0.5, r) - r * 0.5;
  vec2 d = dot(a, a) < dot(b, b) ? a : b;
  vec2 centre = p - d;
  // Each lens magnifies what lies under it and darkens towards its rim.
  vec2 q = centre + d * 2.0;
  float rim = 1.0 - smoothstep(0.35, 0.5, length(d) / cell);
  vec4 c = sample(image, samplerOrigin(image) + clamp(q, vec2(0.5), size - 0.5));
  return c * (0.35 + 0.65 * rim);
}
'''
c = {}
nodes = [node('QCImageKernel', 'Eye', sourceCode=kernel, advancedMode=False, automaticDOD=True)]
composition('Compound Eye', nodes, c,
            [('_protocolInput_Image', 'Eye', 'image'), ('amount', 'Eye', 'amount')],
            [('_protocolOutput_Image', 'Eye', 'outputImage')],
            'The image seen through a honeycomb of small lenses.')

# The mesh compositions: each one of our mesh deformer patches, its ports published under the keys
# compositions wire to (two generations of "Mesh Bend" name different ones; both are here).
def vector(name, inner):
    return [('%s_%s' % (axis, name), 'inputPort_%s_%s' % (inner, axis)) for axis in 'XYZ']

def mesh_composition(name, cls, ports, description):
    published = [('_protocolInput_Mesh', 'Deform', 'inputMesh')]
    published += [(key, 'Deform', inner.replace('inputPort_', 'input')) for key, inner in ports]
    composition(name, [node(cls, 'Deform')], {}, published, [('_protocolOutput_Mesh', 'Deform', 'outputMesh')],
                description, protocol=None)

ranges = [('minrange', 'inputMinimumRange'), ('maxrange', 'inputMaximumRange')]
mesh_composition('Mesh Twist', 'VPMeshTwist',
                 [('angle', 'inputAngle')] + vector('Center', 'Center') + vector('Axis', 'Axis') + ranges,
                 'Twists a mesh about an axis, by an angle in degrees per unit along it.')
mesh_composition('Mesh Bend', 'VPMeshBend',
                 [('amount', 'inputAmount')] + vector('Center', 'Center') + vector('Axis', 'Axis') +
                 vector('Direction', 'Direction') + ranges +
                 [('Preserve_Distance', 'inputPreserveDistance'), ('circle_bend', 'inputCircleBend')],
                 'Bends a mesh along an axis towards a direction, onto a circle when distances are kept.')
mesh_composition('Mesh Bulge', 'VPMeshBulge',
                 vector('Position', 'Position') + [('amount', 'inputAmount'), ('radius', 'inputRadius')],
                 'Swells a mesh about a point, within a radius.')
mesh_composition('Mesh Wave', 'VPMeshWave',
                 vector('Center', 'Center') + vector('Axis', 'Axis') +
                 [('phase', 'inputPhase'), ('amplitude', 'inputAmplitude'), ('frequency', 'inputFrequency')],
                 'Ripples spreading from a centre, moving the mesh along an axis.')
mesh_composition('Mesh Noise', 'VPMeshNoise',
                 vector('Center', 'Center') +
                 [('minnoise', 'inputMinimumNoise'), ('maxnoise', 'inputMaximumNoise'), ('phase', 'inputPhase'),
                  ('lacunarity', 'inputLacunarity'), ('octaves', 'inputOctaves'), ('frequency', 'inputFrequency'),
                  ('attenuation', 'inputAttenuation')],
                 'Roughens a mesh along its normals with octaves of smooth noise.')
mesh_composition('Mesh Jiggle', 'VPMeshJiggle',
                 [('amount', 'inputAmount'), ('radius', 'inputRadius')] + vector('Position', 'Position') +
                 vector('Rotation', 'Rotation') + vector('Scaling', 'Scaling') + vector('Center', 'Center') +
                 vector('Direction', 'Direction'),
                 'Scales and turns a mesh, and makes it tremble about a point as time goes.')
