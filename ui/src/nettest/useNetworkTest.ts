import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { ignoreFailure } from '../failures';
import { classifyTestError, readResult, type TestResult, type TestWay } from './testResult';
import { pendingTracks, type Track } from './tracks';

/**
 * What became of sending the report: posted, kept on this computer to go out at the next start, or
 * neither (the service refused it, or it could not be kept).
 */
export type SendState = 'idle' | 'sending' | 'sent' | 'kept' | 'notSent';

const ELAPSED_STEP_MS = 1000;

function readWays(reply: unknown): TestWay[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter((w): w is TestWay => typeof w?.route === 'string' && Number.isInteger(w?.route_index));
}

/**
 * One network test screen's runs. Each run has a number; closing the screen or starting another run
 * raises it, and the replies of an older run (the test, its report, a send of its report) are
 * dropped.
 */
export function useNetworkTest() {
  const runNumber = useRef(0);
  const [result, setResult] = useState<TestResult | null>(null);
  const [report, setReport] = useState('');
  const [reportShown, setReportShown] = useState(false);
  const [send, setSend] = useState<SendState>('idle');
  const [copied, setCopied] = useState(false);
  const [pending, setPending] = useState<Track[]>([]);
  const [elapsed, setElapsed] = useState(0);

  const run = () => {
    const mine = ++runNumber.current;
    setResult(null);
    setReport('');
    setReportShown(false);
    setSend('idle');
    setCopied(false);
    invoke('network_test').then(
      async (reply) => {
        if (runNumber.current !== mine) return;
        const text = await invoke('network_report_text').then(
          (value) => (typeof value === 'string' ? value : ''),
          () => '',
        );
        if (runNumber.current !== mine) return;
        setReport(text);
        setResult(readResult(reply));
      },
      (error) => {
        if (runNumber.current === mine) setResult({ outcome: classifyTestError(errorText(error)), routes: [] });
      },
    );
  };

  useEffect(() => {
    let open = true;
    invoke('network_test_ways').then(
      (reply) => {
        if (open) setPending(pendingTracks(readWays(reply)));
      },
      ignoreFailure('network_test_ways', 'the tracks appear with the result'),
    );
    run();
    return () => {
      open = false;
      runNumber.current++;
    };
  }, []);

  useEffect(() => {
    if (result) return;
    setElapsed(0);
    const timer = setInterval(() => setElapsed((n) => n + 1), ELAPSED_STEP_MS);
    return () => clearInterval(timer);
  }, [result]);

  // The screen lets go of the run at once; the native side ends the test and its core meanwhile.
  const stop = () => {
    runNumber.current++;
    invoke('network_test_cancel').catch(ignoreFailure('network_test_cancel', 'the screen has let go of the run already'));
    setResult({ outcome: 'stopped', routes: [] });
  };

  const sendReport = () => {
    const mine = runNumber.current;
    setSend('sending');
    invoke('send_report', { text: report }).then(
      (posted) => {
        // Only a plain false says the report was kept for later; a refusal, a report that could
        // not be kept, or any answer not known here promises nothing.
        if (runNumber.current === mine) setSend(posted === true ? 'sent' : posted === false ? 'kept' : 'notSent');
      },
      () => {
        if (runNumber.current === mine) setSend('notSent');
      },
    );
  };

  const copyReport = () => {
    const mine = runNumber.current;
    navigator.clipboard.writeText(report).then(
      () => {
        if (runNumber.current === mine) setCopied(true);
      },
      ignoreFailure('copying the report', 'the copy button does not turn to copied'),
    );
  };

  return {
    result,
    report,
    reportShown,
    toggleReport: () => setReportShown((shown) => !shown),
    send,
    sendReport,
    copied,
    copyReport,
    pending,
    elapsed,
    again: run,
    stop,
  };
}
