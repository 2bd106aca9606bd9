#!/usr/bin/env python3
"""Writes examples/visualizer.qtz: sixteen bars that follow the sound input's spectrum, lowest band on
the left, and a peak meter across the top. An XML property list like the other examples.

    tools/compositions/make_visualizer.py examples/visualizer.qtz

Layout (composition units, 4:3 window: x -1..1, y -0.75..0.75): bar i is centred at
x = -0.9 + (i + 0.5) * 1.8 / n, 0.09 wide, standing on y = -0.7 and max(0.01, 1.3 * band) high; the
peak meter is 0.04 high at y = 0.65, starting at x = -0.9 and max(0.002, 1.8 * peak) long.
"""
import plistlib
import sys


def ports(**values):
    return {k: {"value": v} for k, v in values.items()}


def colour(r, g, b, a=1.0):
    return {"red": r, "green": g, "blue": b, "alpha": a}


def node(cls, key, state=None, identifier=None):
    n = {"class": cls, "key": key, "state": state or {}}
    if identifier:
        n["identifier"] = identifier
    return n


def expression(key, text):
    return node("QCExpression", key, {"expression": text})


def graph(nodes, links, published_inputs=(), extra=None):
    state = {
        "nodes": nodes,
        "connections": {
            "connection_%d" % (i + 1): {"sourceNode": s, "sourcePort": sp, "destinationNode": d, "destinationPort": dp}
            for i, (s, sp, d, dp) in enumerate(links)
        },
    }
    if published_inputs:
        state["publishedInputPorts"] = [{"key": k, "node": n, "port": p} for k, n, p in published_inputs]
    state.update(extra or {})
    return state


bar = graph(
    [
        node("QCIteratorVariables", "Band"),
        node("QCStructureMember", "Level", identifier="index"),
        expression("BarX", "-0.9 + (i + 0.5) * 1.8 / n"),
        expression("BarHeight", "max(0.01, 1.3 * v)"),
        expression("BarY", "-0.7 + h / 2"),
        expression("BarHue", "0.7 * (1 - p)"),
        node("QCColorFromComponents", "BarColor", {"ivarInputPortStates": ports(input2=0.85, input3=0.55)}, "hsl"),
        node("QCSprite", "Bar", {"ivarInputPortStates": ports(inputWidth=0.09)}),
    ],
    [
        ("Band", "outputIndex", "Level", "inputIndex"),
        ("Band", "outputIndex", "BarX", "i"),
        ("Band", "outputCount", "BarX", "n"),
        ("Level", "outputMember", "BarHeight", "v"),
        ("BarHeight", "outputResult", "BarY", "h"),
        ("Band", "outputPosition", "BarHue", "p"),
        ("BarHue", "outputResult", "BarColor", "input1"),
        ("BarX", "outputResult", "Bar", "inputX"),
        ("BarY", "outputResult", "Bar", "inputY"),
        ("BarHeight", "outputResult", "Bar", "inputHeight"),
        ("BarColor", "outputColor", "Bar", "inputColor"),
    ],
    published_inputs=[("Spectrum", "Level", "inputStructure")],
)

root = graph(
    [
        node("QCClear", "Background", {"ivarInputPortStates": ports(inputColor=colour(0.04, 0.04, 0.07))}),
        node("QCAudioInput", "AudioInput_1", {
            "useDefaults": 1,
            "keylessStructures": 1,
            "numberOfBands": 16,
            "minimumFrequency": 40.0,
            "maximumFrequency": 16000.0,
            "ivarInputPortStates": ports(inputInscreasingScale=0.5, inputDecreasingScale=0.12),
        }),
        node("QCStructureCount", "Bands"),
        node("QCIterator", "Bars", graph(bar["nodes"], [], extra={
            "connections": bar["connections"], "publishedInputPorts": bar["publishedInputPorts"]})),
        expression("MeterWidth", "max(0.002, 1.8 * p)"),
        expression("MeterX", "-0.9 + w / 2"),
        node("QCSprite", "Meter", {"ivarInputPortStates": ports(inputY=0.65, inputHeight=0.04,
                                                               inputColor=colour(0.92, 0.92, 0.88))}),
    ],
    [
        ("AudioInput_1", "outputSpectrum", "Bands", "inputStructure"),
        ("Bands", "outputCount", "Bars", "inputCount"),
        ("AudioInput_1", "outputSpectrum", "Bars", "Spectrum"),
        ("AudioInput_1", "outputPeak", "MeterWidth", "p"),
        ("MeterWidth", "outputResult", "MeterX", "w"),
        ("MeterWidth", "outputResult", "Meter", "inputWidth"),
        ("MeterX", "outputResult", "Meter", "inputX"),
    ],
)

composition = {
    "name": "Vesperplay visualizer",
    "description": "Sixteen bars that follow the spectrum of the sound input, and its peak level across the top.",
    "frameworkVersion": "85",
    "rootPatch": {"class": "QCPatch", "state": root},
}

with open(sys.argv[1], "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_XML, sort_keys=False)
